/*
 * Provides a small set of COM-style helpers: the text form of GUIDs and back, length-prefixed BSTR
 * strings on malloc, and conversion between UTF-8 text and UTF-16. GuidToString and GuidFromString
 * share one braced 38-character layout. The BSTR functions all rely on the byte count kept just
 * before the returned characters, and BstrFromText and TextFromBstr join the string functions to
 * the UTF converters.
 */
#include "platform/com/ComBase.h"

#include <cstdlib>
#include <cstring>

namespace com {

const IID IID_NULL{};
const IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Appends digits most significant first, in upper case; value 0x2A with 4 digits gives 002A.
void Hex(std::string& out, std::uint64_t value, int digits) {
    static const char* hex = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) out += hex[(value >> (i * 4)) & 0xF];
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly digits characters from pos and moves pos on; fails on short text or a non-hex
// character, leaving pos where it stopped.
bool ReadHex(std::string_view text, size_t& pos, int digits, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
        if (pos >= text.size()) return false;
        const int d = HexDigit(text[pos]);
        if (d < 0) return false;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return true;
}

} // namespace

// Produces {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; the dash inside Data4 comes after its first two
// bytes.
std::string GuidToString(const GUID& guid) {
    std::string out = "{";
    Hex(out, guid.Data1, 8);
    out += '-';
    Hex(out, guid.Data2, 4);
    out += '-';
    Hex(out, guid.Data3, 4);
    out += '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) out += '-';
        Hex(out, guid.Data4[i], 2);
    }
    return out + "}";
}

bool GuidFromString(std::string_view text, GUID& guid) {
    // Only the exact braced 38-character form is accepted; no bare or unbraced variants.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    size_t pos = 1;
    std::uint64_t v = 0;
    GUID result;
    // Consumes one character and succeeds only if it was a dash.
    auto dash = [&] { return pos < text.size() && text[pos++] == '-'; };
    if (!ReadHex(text, pos, 8, v)) return false;
    result.Data1 = static_cast<std::uint32_t>(v);
    if (!dash() || !ReadHex(text, pos, 4, v)) return false;
    result.Data2 = static_cast<std::uint16_t>(v);
    if (!dash() || !ReadHex(text, pos, 4, v)) return false;
    result.Data3 = static_cast<std::uint16_t>(v);
    if (!dash()) return false;
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && !dash()) return false;
        if (!ReadHex(text, pos, 2, v)) return false;
        result.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // The caller's GUID is written only once the whole text has parsed.
    guid = result;
    return true;
}

// Layout: a 32-bit byte count, then the characters, then a terminating zero.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    // The block holds the 32-bit byte count, the characters and one terminator; the pointer
    // returned is the characters, just past the count.
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    *block = length * static_cast<std::uint32_t>(sizeof(OLECHAR));
    auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
    // A null source gives a string of length zeros, still terminated.
    if (text)
        std::memcpy(chars, text, length * sizeof(OLECHAR));
    else
        std::memset(chars, 0, length * sizeof(OLECHAR));
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    // A null source gives a null BSTR; otherwise the length is counted up to the first zero.
    if (!text) return nullptr;
    std::uint32_t length = 0;
    while (text[length]) ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    // Steps back over the count to free the block as malloc returned it.
    if (text) std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
}

std::uint32_t SysStringLen(BSTR text) {
    // Turns the stored byte count back into characters; a null BSTR has length 0.
    return text ? *(reinterpret_cast<std::uint32_t*>(text) - 1) / static_cast<std::uint32_t>(sizeof(OLECHAR)) : 0;
}

std::u16string Utf16FromText(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        size_t extra = 0;
        // The lead byte sets the first bits and how many continuation bytes follow; for é, C3 A9
        // gives (3 << 6) | 0x29 = 0xE9.
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        }
        // A stray continuation byte or a lead of F8 or above fails at once, like a short or broken
        // sequence.
        bool ok = c < 0x80 || extra > 0;
        for (size_t k = 1; ok && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        if (!ok) {
            // Not UTF-8: keep the byte as the Latin-1 character it most likely is.
            cp = c;
            // Only the one byte is used, so the bytes after it are decoded afresh.
            extra = 0;
        }
        i += 1 + extra;
        // Code points above the BMP become a surrogate pair: U+1F600 gives 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string TextFromUtf16(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        // A high surrogate followed by a low one is joined into one code point; any other unit is
        // encoded as it stands.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // One to four bytes by range: below 0x80, 0x800, 0x10000 and above.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

BSTR BstrFromText(std::string_view text) {
    const std::u16string wide = Utf16FromText(text);
    // The BSTR length is the UTF-16 unit count, so a pair counts as two.
    return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

std::string TextFromBstr(const OLECHAR* text) {
    if (!text) return {};
    // The view ends at the first zero character, not at the BSTR's stored length.
    std::u16string_view view(text);
    return TextFromUtf16(view);
}

} // namespace com
