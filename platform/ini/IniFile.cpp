/*
 * Keeps an INI file in memory as a list of sections, each a list of lines that remember their raw
 * text. Writing back therefore reproduces comments, blank lines and the layout of untouched lines.
 * The constructor reads the file and records whether it was missing, unreadable, malformed or
 * loaded, with SetText doing the parsing. Readers find sections and keys regardless of ASCII case
 * and take the first match. Writers change the matched line's raw text or insert a new line, and
 * UpdateFile hands Text() to WriteFileAtomic unless the file could not be read.
 */
#include "platform/ini/IniFile.h"

#include "platform/fileio/AtomicFile.h"

#include <charconv>
#include <iterator>
#include <string_view>

namespace {

// Ignores ASCII case only: "Main" equals "MAIN", while bytes outside a-z and A-Z must match
// exactly.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 'a' + 'A');
        if (ca != cb) return false;
    }
    return true;
}

// Strips spaces and tabs only: "  a b " gives "a b", and a line of blanks gives an empty string.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// CR, LF and CR LF each end a line, so a, CR LF, b, LF, LF, c gives "a", "b", "" and "c". A final
// line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

} // namespace

// Maps the fileio result onto three outcomes. `why` receives the reason text whenever it is given,
// and `maxBytes` is passed through as the size limit.
TReadResult ReadWholeFile(const std::string& fileName, std::string& content, std::string* why,
                          std::uint64_t maxBytes) {
    const fileio::TReadResult result = fileio::ReadRegularFile(fileName, maxBytes, content);
    if (why) *why = fileio::ReadFailureReason(result, maxBytes);
    if (result) return TReadResult::Ok;
    return result.Status == fileio::TReadStatus::Missing ? TReadResult::Missing : TReadResult::Failed;
}

bool WriteFileAtomic(const std::string& fileName, const std::string& content, std::string& error,
                     unsigned newFileMode, fileio::TExistingRights existing) {
    fileio::TAtomicFileWriter file;
    // Write runs only after Open succeeded, and Commit only after Write. On any failure the
    // writer's own error text is returned.
    if (file.Open(fileName, newFileMode, existing) && file.Write(content.data(), content.size()) && file.Commit()) return true;
    error = file.ErrorText();
    return false;
}

TMemIniFile::TMemIniFile(const std::string& fileName) : fileName_(fileName) {
    std::string content, why;
    switch (ReadWholeFile(fileName, content, &why)) {
    // A missing file is no error here, and UpdateFile may still write it later.
    case TReadResult::Missing:
        loadState_ = TLoadState::Missing;
        break;
    case TReadResult::Failed:
        loadState_ = TLoadState::Unreadable;
        // The reason is kept so that UpdateFile can say why it refuses to write.
        loadError_ = why;
        break;
    case TReadResult::Ok:
        SetText(content);
        break;
    }
}

void TMemIniFile::SetText(const std::string& text) {
    // One nameless section comes first, to hold the lines before any header; every lookup skips
    // it.
    sections_.assign(1, TSection{});
    loadError_.clear();
    // The first line that is not INI text, and why.
    const auto malformed = [this](std::size_t number, const std::string& raw, const char* why) {
        // Only the first problem is recorded; later ones leave loadError_ as it is.
        if (!loadError_.empty()) return;
        // What the line holds, short and printable, so that the operator finds it.
        std::string shown;
        for (const char c : raw.substr(0, 40)) shown += c >= ' ' && c <= '~' ? c : '?';
        if (raw.size() > 40) shown += "...";
        loadError_ = "line " + std::to_string(number) + " \"" + shown + "\" " + why;
    };
    // Editors on the other platform like to start a file with a UTF-8 byte order mark.
    const std::string_view bom = "\xEF\xBB\xBF";
    // compare is bounded by the text's size, so a text shorter than three bytes simply does not
    // match.
    const bool hasBom = text.compare(0, bom.size(), bom) == 0;
    std::size_t number = 0;
    // Line numbers count from 1 after the mark is removed.
    for (auto& raw : SplitLines(hasBom ? text.substr(bom.size()) : text)) {
        ++number;
        const std::string line = Trim(raw);
        TLine entry{raw, {}, {}};
        // Such a line is still parsed and kept; only the error is noted.
        if (raw.find('\0') != std::string::npos) malformed(number, raw, "holds a NUL byte");
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            // blank or comment
        } else if (line[0] == '[') {
            if (line.back() == ']') {
                // "[ Main ]" names the section "Main", while "[]" gives a nameless section that no
                // lookup finds. The header is the section's first line, which WriteString relies
                // on.
                sections_.push_back(TSection{Trim(line.substr(1, line.size() - 2)), {}});
                sections_.back().lines.push_back(entry);
                continue;
            }
            // An unclosed header is kept as a keyless line of the current section.
            malformed(number, raw, "opens a section without closing it with ]");
        } else if (const auto eq = line.find('='); eq != std::string::npos && eq > 0) {
            // Splits at the first '=', so "a = b=c" gives key "a" and value "b=c".
            entry.key = Trim(line.substr(0, eq));
            entry.value = Trim(line.substr(eq + 1));
        } else {
            malformed(number, raw, eq == 0 ? "has a value without a key" : "is neither key=value, a [section] nor a comment");
        }
        // Comments, blanks and malformed lines are kept without a key, so Text() writes them back
        // unchanged.
        sections_.back().lines.push_back(std::move(entry));
    }
    // A file with any bad line still loads, as Malformed, and all its good lines stay readable.
    loadState_ = loadError_.empty() ? TLoadState::Loaded : TLoadState::Malformed;
}

std::string TMemIniFile::Text() const {
    // Each line ends with LF, whatever its break was, and a leading byte order mark is not written
    // back.
    std::string text;
    for (const auto& section : sections_)
        for (const auto& line : section.lines) text += line.raw + "\n";
    return text;
}

// Searches every section of that name in order and returns the first matching key, so a duplicate
// key further down is never read.
const TMemIniFile::TLine* TMemIniFile::FindLine(const std::string& section, const std::string& key) const {
    for (const auto& s : sections_) {
        if (s.name.empty() || !SameText(s.name, section)) continue;
        for (const auto& line : s.lines)
            if (!line.key.empty() && SameText(line.key, key)) return &line;
    }
    return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& section) {
    for (auto& s : sections_)
        if (!s.name.empty() && SameText(s.name, section)) return &s;
    return nullptr;
}

bool TMemIniFile::SectionExists(const std::string& section) const {
    // FindSection is non-const only to hand out a writable pointer; it changes nothing.
    return const_cast<TMemIniFile*>(this)->FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return FindLine(section, key) != nullptr;
}

// Lists each name once, in order of first appearance and spelled as it is there.
std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& s : sections_) {
        if (s.name.empty()) continue;
        bool seen = false;
        for (const auto& n : names) seen = seen || SameText(n, s.name);
        if (!seen) names.push_back(s.name);
    }
    return names;
}

std::vector<std::string> TMemIniFile::ReadSection(const std::string& section) const {
    // Collects the keys of all sections of that name together, each key once regardless of case.
    std::vector<std::string> keys;
    for (const auto& s : sections_) {
        if (s.name.empty() || !SameText(s.name, section)) continue;
        for (const auto& line : s.lines) {
            if (line.key.empty()) continue;
            bool seen = false;
            for (const auto& k : keys) seen = seen || SameText(k, line.key);
            if (!seen) keys.push_back(line.key);
        }
    }
    return keys;
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def) const {
    const TLine* line = FindLine(section, key);
    return line ? line->value : def;
}

int TMemIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    const TLine* line = FindLine(section, key);
    if (!line) return def;
    std::string_view text = line->value;
    // from_chars takes no leading '+', so "+5" is read as "5", while "+-5" keeps its '+' and
    // fails.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text, an empty value or a number outside int gives `def`; "12abc" and "99999999999"
    // both do.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? value : def;
}

bool TMemIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    // Any nonzero integer is true; "true" is no integer and gives `def`.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // A value with a line break would split the entry, so it is stored empty. The value is trimmed
    // because reading trims too.
    const std::string stored = HasLineBreak(value) ? std::string() : Trim(value);
    if (auto* line = const_cast<TLine*>(FindLine(section, key))) {
        // An unchanged value keeps its raw line, spacing and all. A changed one is rewritten as
        // key=value, with the key in its existing spelling.
        if (line->value != stored) {
            line->value = stored;
            line->raw = line->key + "=" + stored;
        }
        return;
    }
    TSection* s = FindSection(section);
    if (!s) {
        // A new section goes at the end with its header first, so lines.begin() + 1 below is
        // valid.
        sections_.push_back(TSection{section, {TLine{"[" + section + "]", {}, {}}}});
        s = &sections_.back();
    }
    // After the last key of the section, so that blank lines and comments before the next header stay there.
    auto pos = s->lines.end();
    while (pos != s->lines.begin() + 1 && std::prev(pos)->key.empty()) --pos;
    s->lines.insert(pos, TLine{key + "=" + stored, key, stored});
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    // Stored in decimal, as ReadInteger reads it back.
    WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    // Stored as "1" and "0", which ReadBool reads back.
    WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::EraseSection(const std::string& section) {
    // Removes every section of that name, including its header, comments and blank lines.
    std::erase_if(sections_, [&](const TSection& s) { return !s.name.empty() && SameText(s.name, section); });
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& key) {
    // Removes the key from every section of that name; comments stay.
    for (auto& s : sections_)
        if (!s.name.empty() && SameText(s.name, section))
            std::erase_if(s.lines, [&](const TLine& line) { return !line.key.empty() && SameText(line.key, key); });
}

bool TMemIniFile::UpdateFile() {
    // Cleared first, so it is empty after a successful write.
    lastError_.clear();
    // What little was read of such a file would replace all of it.
    if (loadState_ == TLoadState::Unreadable) {
        lastError_ = "Cannot read " + fileName_ + ": " + loadError_ + "; it is not overwritten";
        return false;
    }
    // Missing and Malformed files are written, and malformed lines keep their raw text.
    return WriteFileAtomic(fileName_, Text(), lastError_, PrivateFileMode, fileio::TExistingRights::AtMostNew);
}
