/*
 * Translates the markup dialect into Qt rich text, into plain text and into the list of its
 * picture names. Split cuts the input into text pieces and tags, and ParseTag reads each tag's
 * name and attributes. TConverter then walks those pieces, turns each known tag into Qt's HTML,
 * and keeps the pixel width of the pictures on the current line for <ind>. Pictures live in one
 * process-wide map guarded by a mutex. A default resource provider, installed once by the first
 * conversion or registration, serves them to Qt by name, together with a transparent spacer
 * picture.
 */
#include "platform/html/TmsHtml.h"

#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>

namespace {

// A transparent picture that <ind> stretches to the width it needs.
constexpr const char* SpacerName = "tms-html-spacer";

// Guards the picture map, since the resource provider and HtmlPicture read it while
// RegisterHtmlPicture writes it.
std::mutex picturesMutex;
// A function-local static, so the map exists at its first use whatever the order of static
// initialisation.
std::map<std::string, QImage>& Pictures() {
    static std::map<std::string, QImage> pictures;
    return pictures;
}

void InstallResourceProvider() {
    // call_once sets the provider a single time, even when several threads convert or register at
    // once.
    static std::once_flag once;
    std::call_once(once, [] {
        QTextDocument::setDefaultResourceProvider([](const QUrl& url) -> QVariant {
            const std::string name = url.toString().toStdString();
            if (name == SpacerName) {
                // One pixel; the width and height of the <img> the converter writes stretch it to
                // the space <ind> asks for.
                QImage spacer(1, 1, QImage::Format_ARGB32);
                spacer.fill(Qt::transparent);
                return spacer;
            }
            // An unregistered name gives a null image, which is handed back as an empty QVariant
            // rather than as an empty picture.
            const QImage image = HtmlPicture(name);
            return image.isNull() ? QVariant() : QVariant(image);
        });
    });
}

// Upper and Lower go byte by byte through unsigned char, because std::toupper and std::tolower are
// undefined for negative char values.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A parsed tag. ParseTag upper-cases its name and lower-cases its attribute names, so lookups use
// "IMG" and "src" whatever the input's case.
struct TTag {
    bool closing = false;
    std::string name; // upper case
    std::vector<std::pair<std::string, std::string>> attributes; // names lower case

    // Returns the first attribute of that name, or an empty string; Has tells an attribute written
    // as x= or plain x from one not written at all.
    std::string Get(const std::string& attribute) const {
        for (const auto& [key, value] : attributes)
            if (key == attribute) return value;
        return {};
    }
    bool Has(const std::string& attribute) const {
        return std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == attribute; });
    }
};

// One piece of the input: text, or a tag.
struct TPiece {
    // When set, only `tag` is meaningful; otherwise only `text` is.
    bool isTag = false;
    std::string text;
    TTag tag;
};

// Letters, digits, '-' and '_' make up tag and attribute names.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// Reads the text between '<' and '>': an optional '/', the name, then attributes. For ` a href="x
// y" hint=z` it gives name "A", href "x y" and hint "z". An attribute without '=' gets an empty
// value.
TTag ParseTag(const std::string& inside) {
    TTag tag;
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
    };
    skipBlanks();
    if (i < inside.size() && inside[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const size_t nameStart = i;
    while (i < inside.size() && IsNameChar(inside[i])) ++i;
    tag.name = Upper(inside.substr(nameStart, i - nameStart));
    // Each pass consumes a name or at least one character, so the loop ends even on input that is
    // no attribute list.
    while (i < inside.size()) {
        skipBlanks();
        const size_t keyStart = i;
        while (i < inside.size() && IsNameChar(inside[i])) ++i;
        if (i == keyStart) {
            ++i; // a stray character such as the '/' of "<BR/>"
            continue;
        }
        std::string key = Lower(inside.substr(keyStart, i - keyStart));
        std::string value;
        skipBlanks();
        if (i < inside.size() && inside[i] == '=') {
            ++i;
            skipBlanks();
            if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
                const char quote = inside[i++];
                const size_t end = inside.find(quote, i);
                // An unclosed quote takes the rest of the tag as the value.
                value = inside.substr(i, end == std::string::npos ? std::string::npos : end - i);
                i = end == std::string::npos ? inside.size() : end + 1;
            } else {
                // An unquoted value runs up to the next blank.
                const size_t valueStart = i;
                while (i < inside.size() && !std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
                value = inside.substr(valueStart, i - valueStart);
            }
        }
        tag.attributes.emplace_back(std::move(key), std::move(value));
    }
    return tag;
}

// Splits the input into text and tags. A '<' that starts no tag is text.
std::vector<TPiece> Split(const std::string& html) {
    // For `x<B>y` the pieces are text "x", tag B and text "y".
    std::vector<TPiece> pieces;
    std::string text;
    size_t i = 0;
    while (i < html.size()) {
        // A tag needs a letter or '/' right after '<', so "a < b" and "<3" stay text.
        const bool tagStart = html[i] == '<' && i + 1 < html.size() &&
                              (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/');
        size_t end = std::string::npos;
        if (tagStart) {
            // A '>' inside quotes belongs to an attribute value and does not end the tag.
            char quote = 0;
            for (size_t j = i + 1; j < html.size(); ++j) {
                if (quote) {
                    if (html[j] == quote) quote = 0;
                } else if (html[j] == '"' || html[j] == '\'') {
                    quote = html[j];
                } else if (html[j] == '>') {
                    end = j;
                    break;
                }
            }
        }
        if (end == std::string::npos) {
            // When no '>' is found, the '<' becomes text and scanning goes on with the next
            // character.
            text += html[i++];
            continue;
        }
        if (!text.empty()) pieces.push_back({false, std::move(text), {}});
        // Cleared after the move, because the contents of a moved-from string are unspecified.
        text.clear();
        // ParseTag gets the text without the angle brackets.
        pieces.push_back({true, {}, ParseTag(html.substr(i + 1, end - i - 1))});
        i = end + 1;
    }
    if (!text.empty()) pieces.push_back({false, std::move(text), {}});
    return pieces;
}

struct TNamedColour {
    const char* name;
    const char* html;
};

// The colour names the dialect knows besides "#RRGGBB".
constexpr TNamedColour NamedColours[] = {
    {"CLBLACK", "#000000"},  {"CLMAROON", "#800000"}, {"CLGREEN", "#008000"}, {"CLOLIVE", "#808000"},
    {"CLNAVY", "#000080"},   {"CLPURPLE", "#800080"}, {"CLTEAL", "#008080"},  {"CLGRAY", "#808080"},
    {"CLSILVER", "#C0C0C0"}, {"CLRED", "#FF0000"},    {"CLLIME", "#00FF00"},  {"CLYELLOW", "#FFFF00"},
    {"CLBLUE", "#0000FF"},   {"CLFUCHSIA", "#FF00FF"}, {"CLAQUA", "#00FFFF"}, {"CLWHITE", "#FFFFFF"},
};

// Colour names match regardless of case ("clRed" gives "#FF0000"). Any other value, "#RRGGBB"
// included, passes through unchanged.
std::string CssColour(const std::string& value) {
    const std::string upper = Upper(value);
    for (const auto& named : NamedColours)
        if (upper == named.name) return named.html;
    return value;
}

// Makes a value fit between the double quotes the converter puts around href, title and src.
std::string AttributeText(const std::string& value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Removes the characters that could end a declaration, the style attribute or the tag, so "red;x"
// becomes "redx".
std::string CssText(const std::string& value) {
    std::string out;
    for (const char c : value)
        if (c != ';' && c != '"' && c != '<' && c != '>' && c != '\'') out += c;
    return out;
}

// Reads the leading digits only: "12px" gives 12, while "" and "-5" give `fallback`. Each step is
// capped at 100000, so long runs of digits cannot overflow.
int ToInt(const std::string& text, int fallback) {
    int value = 0;
    bool any = false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = std::min(value * 10 + (c - '0'), 100000);
        any = true;
    }
    return any ? value : fallback;
}

// For color="clRed" size=12 the style is "color:#FF0000;font-size:12pt;". A size without digits
// becomes 10pt.
std::string FontStyle(const TTag& tag) {
    std::string style;
    if (tag.Has("color")) style += "color:" + CssText(CssColour(tag.Get("color"))) + ";";
    if (tag.Has("bgcolor")) style += "background-color:" + CssText(CssColour(tag.Get("bgcolor"))) + ";";
    if (tag.Has("face")) style += "font-family:'" + CssText(tag.Get("face")) + "';";
    if (tag.Has("size")) style += "font-size:" + std::to_string(ToInt(tag.Get("size"), 10)) + "pt;";
    return style;
}

// Converts the dialect's tags one by one; `lineWidth` counts the pixels of the pictures since the
// line began, so that <ind> can continue at its position.
class TConverter {
public:
    std::string Run(const std::string& html) {
        // pre-wrap keeps blanks as written. Text pieces are copied unchanged, entities included,
        // for Qt to decode.
        out_ = "<span style=\"white-space:pre-wrap\">";
        for (const TPiece& piece : Split(html)) {
            if (!piece.isTag) {
                out_ += piece.text;
                continue;
            }
            Tag(piece.tag);
        }
        out_ += "</span>";
        return out_;
    }

private:
    // Unknown tags add nothing, so only their text remains. The closing forms of IMG and IND are
    // ignored.
    void Tag(const TTag& tag) {
        const std::string& name = tag.name;
        if (name == "FONT") {
            out_ += tag.closing ? "</span>" : "<span style=\"" + FontStyle(tag) + "\">";
        } else if (name == "B" || name == "I" || name == "U" || name == "S") {
            out_ += (tag.closing ? "</" : "<") + Lower(name) + ">";
        } else if (name == "BR") {
            out_ += "<br>";
            // A new line starts, so <ind> counts from zero again.
            lineWidth_ = 0;
        } else if (name == "P") {
            // A paragraph, opening or closing, also starts a new line for <ind>.
            lineWidth_ = 0;
            if (tag.closing) {
                out_ += "</p>";
            } else {
                const std::string colour = tag.Get("bgcolor");
                out_ += colour.empty() ? "<p>" : "<p style=\"background-color:" + CssText(CssColour(colour)) + ";\">";
            }
        } else if (name == "A") {
            if (tag.closing) {
                out_ += "</a>";
            } else {
                out_ += "<a href=\"" + AttributeText(tag.Get("href")) + "\"";
                // The dialect's hint becomes the link's title; other attributes, such as class and
                // props, are dropped.
                if (tag.Has("hint")) out_ += " title=\"" + AttributeText(tag.Get("hint")) + "\"";
                out_ += ">";
            }
        } else if (name == "IMG" && !tag.closing) {
            Image(tag);
        } else if (name == "IND" && !tag.closing) {
            // After a 16-pixel picture, <ind x="40"> gives a spacer 24 pixels wide. Only pictures
            // and spacers are counted, not text, and nothing is added when the line already
            // reaches x.
            const int width = ToInt(tag.Get("x"), 0) - lineWidth_;
            if (width > 0) {
                out_ += "<img src=\"" + std::string(SpacerName) + "\" width=\"" + std::to_string(width) +
                        "\" height=\"1\">";
                lineWidth_ += width;
            }
        }
    }

    // Without a width attribute, the line grows by the registered picture's width. An unknown name
    // gives a null image of width 0.
    void Image(const TTag& tag) {
        const std::string src = tag.Get("src");
        out_ += "<img src=\"" + AttributeText(src) + "\"";
        int width = ToInt(tag.Get("width"), -1);
        if (width >= 0) out_ += " width=\"" + std::to_string(width) + "\"";
        // A height without digits is written as 0.
        if (tag.Has("height")) out_ += " height=\"" + std::to_string(ToInt(tag.Get("height"), 0)) + "\"";
        const std::string align = Lower(tag.Get("align"));
        // Other align values are dropped rather than passed on to Qt.
        if (align == "middle" || align == "top" || align == "bottom") out_ += " align=\"" + align + "\"";
        out_ += ">";
        if (width < 0) width = HtmlPicture(src).width();
        lineWidth_ += std::max(width, 0);
    }

    std::string out_;
    // Pixels of pictures and spacers since the last <BR> or <P>.
    int lineWidth_ = 0;
};

// Encodes one code point as UTF-8: 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC. The caller keeps
// `code` at or below 0x10FFFF.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the six named entities and decimal or hex numeric ones, so "&#233;" gives the UTF-8
// bytes for é and "&nbsp;" a plain space. Anything else keeps its '&' and text as written.
std::string DecodeEntities(const std::string& text) {
    static const std::pair<const char*, const char*> named[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string::npos;
        // The ';' must come within ten bytes of the '&', so an entity name has at most nine
        // characters and a lone '&' in prose stays as it is.
        if (semicolon == std::string::npos || semicolon - i > 10) {
            out += text[i++];
            continue;
        }
        const std::string entity = text.substr(i + 1, semicolon - i - 1);
        bool done = false;
        if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string digits = entity.substr(hex ? 2 : 1);
            unsigned code = 0;
            bool valid = !digits.empty();
            for (const char c : digits) {
                const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : hex && std::isxdigit(static_cast<unsigned char>(c))
                                  ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                  : -1;
                if (d < 0) valid = false;
                // The value is capped at 0x10FFFF on every digit, so it cannot wrap. A bad digit
                // counts as zero but marks the entity invalid.
                code = std::min(code * (hex ? 16u : 10u) + static_cast<unsigned>(std::max(d, 0)), 0x10FFFFu);
            }
            // A code of zero or a bad digit leaves the entity as text.
            if (valid && code > 0) {
                AppendUtf8(out, code);
                done = true;
            }
        } else {
            for (const auto& [name, value] : named) {
                if (entity == name) {
                    out += value;
                    done = true;
                    break;
                }
            }
        }
        if (done) {
            i = semicolon + 1;
        } else {
            // Only the '&' is copied; the rest of the entity passes through as ordinary
            // characters.
            out += text[i++];
        }
    }
    return out;
}

} // namespace

std::string TmsHtmlToQt(const std::string& html) {
    // Installed before converting, so the pictures and spacers of the result resolve when Qt
    // renders it.
    InstallResourceProvider();
    return TConverter().Run(html);
}

// <BR> and </P> become line breaks, and trailing ones are cut, so "<P>a</P><P>b</P>" gives a, one
// line break, and b.
std::string TmsHtmlToPlainText(const std::string& html) {
    std::string text;
    for (const TPiece& piece : Split(html)) {
        if (!piece.isTag) {
            text += DecodeEntities(piece.text);
        } else if (piece.tag.name == "BR" || (piece.tag.name == "P" && piece.tag.closing)) {
            text += '\n';
        }
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::vector<std::string> TmsHtmlPictureNames(const std::string& html) {
    std::vector<std::string> names;
    // Every opening IMG counts, duplicates included; one without src gives an empty name.
    for (const TPiece& piece : Split(html))
        if (piece.isTag && !piece.tag.closing && piece.tag.name == "IMG") names.push_back(piece.tag.Get("src"));
    return names;
}

void RegisterHtmlPicture(const std::string& name, const QImage& image) {
    // Registering also installs the provider, so pictures resolve even before the first
    // conversion.
    InstallResourceProvider();
    std::lock_guard lock(picturesMutex);
    Pictures()[name] = image;
}

QImage HtmlPicture(const std::string& name) {
    // Returns a copy taken under the lock, so the caller keeps it after a later registration
    // replaces the entry.
    std::lock_guard lock(picturesMutex);
    const auto found = Pictures().find(name);
    return found == Pictures().end() ? QImage() : found->second;
}
