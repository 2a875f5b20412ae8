/*
 * Reads and writes sections of "key=value" lines in a text file, with key and section names
 * compared without case. With caching on, m_Cache holds one section: ReadSection fills it from the
 * file, and the getters answer from it. Writes go through WriteValueToFile and PutSection to
 * WriteSection, which rewrites the whole file. With delayed write, changes stay in the cache as
 * modified entries or removals until another section is selected, Flush is called or the object is
 * destroyed.
 */
#include "loader/IniFile.h"

#include "loader/CRuntime.h"
#include "loader/FilePath.h"
#include "loader/LastError.h"
#include "loader/TextFile.h"

#include <unistd.h>

namespace {

// A header is '[' at the very start and a ']' at index 2 or later; the name lies between the '['
// and the last ']'.
bool IsHeader(const std::string& line, std::string& name) {
    if (line.empty() || line[0] != '[') return false;
    const auto close = line.rfind(']');
    // For example, "[]" is refused, while "[a]" (close at 2) and "[ a ]x" both name "a".
    if (close == std::string::npos || close < 2) return false;
    name = TrimText(line.substr(1, close - 1));
    return true;
}

bool IsHeaderOf(const std::string& line, const std::string& section) {
    std::string name;
    return IsHeader(line, name) && crt::EqualNoCase(name, section);
}

bool StartsSection(const std::string& line) {
    // Any line opening with '[' ends a section, even one IsHeader refuses, such as "[]".
    return !line.empty() && line[0] == '[';
}

// The key of an entry line: the text before its first '=', trimmed.
bool SplitEntry(const std::string& line, std::string& key, std::string& value) {
    // Splitting at the first '=' lets values hold '=': "a = b=c" gives key "a" and value "b=c".
    const auto equals = line.find('=');
    if (equals == std::string::npos) return false;
    key = TrimText(line.substr(0, equals));
    value = TrimText(line.substr(equals + 1));
    return true;
}

bool EntryKeyIs(const std::string& line, const std::string& key) {
    std::string lineKey, value;
    return SplitEntry(line, lineKey, value) && crt::EqualNoCase(lineKey, key);
}

bool EndsWithLineEnd(const std::string& text) {
    return !text.empty() && text.back() == '\n';
}

std::string NumberedKey(const char* prefix, int i) {
    return crt::Format("%s%d", prefix, i);
}

} // namespace

// ---- CIniFileEntry -------------------------------------------------------------------------------

void CIniFileEntry::Set(const std::string& key, const std::string& value, bool modified) {
    m_strKey = key;
    m_strValue = value;
    m_bModified = modified;
}

void CIniFileEntry::SetValue(const std::string& value, bool modified) {
    m_strValue = value;
    m_bModified = modified;
}

// ---- CIniFileSection -----------------------------------------------------------------------------

void CIniFileSection::Clear() {
    m_strName.clear();
    m_Entries.DeleteAll();
    m_nRemoved = 0;
}

CIniFileEntry* CIniFileSection::FindEntry(const std::string& key) const {
    // The search is linear, and the first of any duplicate keys wins.
    for (CIniFileEntry* entry = m_Entries.GetFirst(); entry; entry = m_Entries.GetNextItem(entry))
        if (crt::EqualNoCase(entry->m_strKey, key)) return entry;
    return nullptr;
}

std::string CIniFileSection::GetValue(const std::string& key) const {
    const CIniFileEntry* entry = FindEntry(key);
    return entry ? entry->m_strValue : std::string();
}

void CIniFileSection::SetValue(const std::string& key, const std::string& value) {
    if (CIniFileEntry* entry = FindEntry(key)) {
        entry->SetValue(value, true);
        return;
    }
    const CIniFileEntry entry(key, value);
    m_Entries.AddCopy(&entry);
}

bool CIniFileSection::RemoveEntry(const std::string& key) {
    CIniFileEntry* entry = FindEntry(key);
    if (!entry) return false;
    m_Entries.DeleteItem(entry);
    // Removals are counted so that CountModified(true) still sees a pending change when no
    // remaining entry is modified.
    ++m_nRemoved;
    return true;
}

int CIniFileSection::CountModified(bool withRemoved) const {
    int count = withRemoved ? m_nRemoved : 0;
    for (const CIniFileEntry& entry : m_Entries.GetCopies())
        if (entry.m_bModified) ++count;
    return count;
}

void CIniFileSection::ClearModified() {
    for (CIniFileEntry* entry = m_Entries.GetFirst(); entry; entry = m_Entries.GetNextItem(entry))
        entry->m_bModified = false;
    m_nRemoved = 0;
}

void CIniFileSection::ToLines(std::vector<std::string>& lines) const {
    lines.clear();
    for (const CIniFileEntry& entry : m_Entries.GetCopies()) {
        const std::string key = TrimText(entry.m_strKey);
        const std::string value = TrimText(entry.m_strValue);
        // An entry whose key or value trims to empty is left out of every line list made from the
        // cache.
        if (!key.empty() && !value.empty()) lines.push_back(key + "=" + value);
    }
}

void CIniFileSection::FromLines(const std::vector<std::string>& lines) {
    m_Entries.DeleteAll();
    for (const std::string& line : lines) {
        const auto equals = line.find('=');
        // A line that starts with '=' has no key and is skipped.
        if (equals == std::string::npos || equals < 1) continue;
        const CIniFileEntry entry(TrimText(line.substr(0, equals)), TrimText(line.substr(equals + 1)));
        // A "key=" line leaves no entry in the cache, so with caching on GetString gives the
        // default for it, while ReadValueFromFile gives "".
        if (!entry.m_strKey.empty() && !entry.m_strValue.empty()) m_Entries.AddCopy(&entry);
    }
}

// ---- CIniFile ------------------------------------------------------------------------------------

CIniFile::CIniFile(const char* fileName) : m_strFileName(fileName ? fileName : "") {}

CIniFile::~CIniFile() {
    // Pending delayed changes are written before the object goes.
    FlushIfPending();
}

bool CIniFile::CacheHolds(const char* section) const {
    // An empty cache name matches no section.
    return section && !m_Cache.m_strName.empty() && crt::EqualNoCase(m_Cache.m_strName, section);
}

bool CIniFile::IsPending() const {
    return m_bDelayedWrite && !m_Cache.m_strName.empty() && m_Cache.CountModified(true) > 0;
}

bool CIniFile::ReadSectionFromFile(const std::string& section, std::vector<std::string>& lines) const {
    lines.clear();
    std::vector<std::string> fileLines;
    if (!ReadTextLines(m_strFileName, fileLines)) return false;
    std::size_t i = 0;
    // Only the first matching header counts; if none matches, i passes the end and the result is
    // an empty list with true.
    while (i < fileLines.size() && !IsHeaderOf(fileLines[i], section))
        ++i;
    for (++i; i < fileLines.size() && !StartsSection(fileLines[i]); ++i)
        if (fileLines[i].find('=') != std::string::npos) lines.push_back(TrimText(fileLines[i]));
    return true;
}

int CIniFile::CountNumberedKeys(const char* section, const char* prefix) {
    if (!section || !prefix) return 0;
    int count = 0;
    // Counting stops at the first gap: with Item0, Item1 and Item3 the count is 2.
    while (KeyExists(section, NumberedKey(prefix, count).c_str()))
        ++count;
    return count;
}

bool CIniFile::SelectSection(const char* section) {
    if (!section) return false;
    if (CacheHolds(section)) return true;
    // The cached section's pending changes are written before the cache is given to another
    // section.
    FlushIfPending();
    std::vector<std::string> lines;
    // The file is read even when the section is cached, and the cache is filled only when caching
    // is on and the file exists; the result is true regardless.
    ReadSection(section, lines, true);
    return true;
}

bool CIniFile::WriteSection(const char* section, const std::vector<std::string>& lines) {
    if (!section || m_strFileName.empty()) return false;
    std::string content;
    TFileRefusal why;
    // A file that is there but cannot be read is never replaced by what little we know of it.
    if (!ReadTextFile(m_strFileName, content, &why) && why.code != ErrFileDoesNotExist) {
        CLastError::SetError(why.code, why.detail);
        return false;
    }
    const std::vector<TTextLineSpan> spans = GetTextLineSpans(content);
    auto lineAt = [&](std::size_t i) {
        return content.substr(spans[i].start, spans[i].end - spans[i].start);
    };

    std::size_t header = 0;
    while (header < spans.size() && !IsHeaderOf(lineAt(header), section))
        ++header;

    // Everything up to the section's header stays byte for byte; a new section is appended.
    std::string result = header < spans.size() ? content.substr(0, spans[header].next) : content;
    // This makes the header, or the appended section, start on a line of its own.
    if (!result.empty() && !EndsWithLineEnd(result)) result += "\r\n";
    if (header == spans.size()) result += crt::Format("[%s]\r\n", section);
    result += JoinTextLines(lines);
    if (header < spans.size()) {
        std::size_t tail = header + 1;
        // The section's old body runs up to the next line that opens with '['.
        while (tail < spans.size() && !StartsSection(lineAt(tail)))
            ++tail;
        // Later sections are rebuilt line by line with "\r\n", whatever their line ends were.
        for (; tail < spans.size(); ++tail)
            result += lineAt(tail) + "\r\n";
    }
    if (ReplaceFileContent(m_strFileName, result)) return true;
    CLastError::SetError(ErrWritingFile, m_strFileName);
    return false;
}

std::string CIniFile::ReadValueFromFile(const char* section, const char* key, const char* defaultValue) {
    const std::string fallback = defaultValue ? defaultValue : "";
    if (!section || !key) return fallback;
    std::vector<std::string> lines;
    ReadSectionFromFile(section, lines);
    std::string lineKey, value;
    for (const std::string& line : lines)
        if (SplitEntry(line, lineKey, value) && crt::EqualNoCase(lineKey, key)) return value;
    return fallback;
}

bool CIniFile::WriteValueToFile(const char* section, const char* key, const char* value) {
    if (!section || !key || !value) return false;
    const std::string newKey = TrimText(key);
    const std::string newValue = TrimText(value);
    std::vector<std::string> lines;
    // Reading from the file rather than the cache also refreshes the cache when caching is on.
    ReadSection(section, lines, true);
    bool found = false;
    for (std::string& line : lines) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals < 1 ||
            !crt::EqualNoCase(TrimText(line.substr(0, equals)), newKey))
            continue;
        found = true;
        // An unchanged value causes no write at all.
        if (TrimText(line.substr(equals + 1)) == newValue) return true;
        // The line is rewritten with the key as given, so "Key=1" set through "key" becomes
        // "key=2".
        line = newKey + "=" + newValue;
        break;
    }
    // A new key goes to the end of the section.
    if (!found) lines.push_back(newKey + "=" + newValue);
    return PutSection(section, lines, true);
}

void CIniFile::SetFileName(const char* fileName) {
    m_strFileName = fileName ? fileName : "";
    // The cache is dropped without a flush, so pending delayed changes are lost.
    m_Cache.Clear();
}

std::string CIniFile::GetFileName() const {
    return m_strFileName;
}

std::string CIniFile::GetString(const char* section, const char* key, const char* defaultValue) {
    const std::string fallback = defaultValue ? defaultValue : "";
    if (!section || !key) return fallback;
    if (!m_bCaching) return ReadValueFromFile(section, key, defaultValue);
    SelectSection(section);
    // A missing file leaves the cache without the section, which gives the default.
    return CacheHolds(section) && m_Cache.HasEntry(key) ? m_Cache.GetValue(key) : fallback;
}

int CIniFile::GetInt(const char* section, const char* key, int defaultValue) {
    // The default is passed as text so that a missing key yields it. An empty value also gives the
    // default: with "k=" in the file, GetInt("s", "k", 7) returns 7.
    const std::string text = GetString(section, key, crt::Format("%d", defaultValue).c_str());
    return text.empty() ? defaultValue : crt::Atoi(text);
}

long CIniFile::GetLong(const char* section, const char* key, long defaultValue) {
    const std::string text = GetString(section, key, crt::Format("%ld", defaultValue).c_str());
    return text.empty() ? defaultValue : crt::Atol(text);
}

float CIniFile::GetFloat(const char* section, const char* key, float defaultValue) {
    // "%#.10g" keeps the point and ten significant digits: 1.5f becomes "1.500000000".
    const std::string text =
        GetString(section, key, crt::Format("%#.10g", static_cast<double>(defaultValue)).c_str());
    return text.empty() ? defaultValue : static_cast<float>(crt::Atof(text));
}

// The file is read on every call, and a repeated header gives a repeated name.
void CIniFile::GetSectionNames(std::vector<std::string>& names) {
    names.clear();
    std::vector<std::string> lines;
    ReadTextLines(m_strFileName, lines);
    std::string name;
    for (const std::string& line : lines)
        if (IsHeader(line, name)) names.push_back(name);
}

void CIniFile::ReadSection(const char* section, std::vector<std::string>& lines, bool fromFile) {
    lines.clear();
    // A missing file leaves the list empty and the cache as it was.
    if (!section || !PathExists(m_strFileName, PATH_FILE)) return;
    if (!fromFile && m_bCaching && CacheHolds(section)) {
        m_Cache.ToLines(lines);
        return;
    }
    // Switching to another section writes the pending changes of the cached one first.
    if (m_bCaching && !CacheHolds(section)) FlushIfPending();
    if (!ReadSectionFromFile(section, lines)) {
        // A file that cannot be read now (grown past the limit, replaced by a pipe) takes nothing
        // away from what was read of it before.
        if (m_bCaching && CacheHolds(section)) m_Cache.ToLines(lines);
        return;
    }
    if (m_bCaching) {
        m_Cache.SetName(section);
        m_Cache.FromLines(lines);
        // A cache just read from the file holds nothing modified.
        m_Cache.ClearModified();
    }
}

bool CIniFile::PutSection(const char* section, const std::vector<std::string>& lines, bool writeBack) {
    if (!section) return false;
    if (m_bDelayedWrite) {
        if (!CacheHolds(section)) FlushIfPending();
        m_Cache.SetName(section);
        m_Cache.FromLines(lines);
        // With writeBack false the change stays pending in the cache until a later flush.
        return !writeBack || WriteCache(false);
    }
    if (!WriteSection(section, lines)) return false;
    // The cache mirrors the section only after the file has taken it.
    if (m_bCaching) {
        m_Cache.SetName(section);
        m_Cache.FromLines(lines);
        m_Cache.ClearModified();
    }
    return true;
}

bool CIniFile::SetString(const char* section, const char* key, const char* value) {
    if (!section || !key || !value) return false;
    // Values compare with case: a change of letter case alone is a change.
    if (m_bCaching && CacheHolds(section) && m_Cache.HasEntry(key) && m_Cache.GetValue(key) == value)
        return true;
    // With the section cached in delayed mode, only the cache changes; otherwise the value goes
    // straight to the file.
    if (m_bDelayedWrite && CacheHolds(section)) {
        m_Cache.SetValue(key, value);
        return true;
    }
    return WriteValueToFile(section, key, value);
}

bool CIniFile::SetInt(const char* section, const char* key, int value) {
    return SetString(section, key, crt::Format("%d", value).c_str());
}

bool CIniFile::SetLong(const char* section, const char* key, long value) {
    return SetString(section, key, crt::Format("%ld", value).c_str());
}

bool CIniFile::SetFloat(const char* section, const char* key, float value) {
    return SetString(section, key, crt::Format("%#.10g", static_cast<double>(value)).c_str());
}

bool CIniFile::DeleteSection(const char* section) {
    // The cache is dropped before the file is touched, so the section's pending changes are gone
    // even if the delete fails.
    if (m_bCaching && CacheHolds(section)) m_Cache.Clear();
    if (!section || m_strFileName.empty() || !PathExists(m_strFileName, PATH_FILE)) return false;
    std::string content;
    TFileRefusal why;
    if (!ReadTextFile(m_strFileName, content, &why)) {
        CLastError::SetError(why.code, why.detail);
        return false;
    }
    const std::vector<std::string> lines = SplitTextLines(content);
    const std::string header = crt::Format("[%s]", section);
    std::vector<std::string> kept;
    bool removed = false;
    bool inside = false;
    for (const std::string& line : lines) {
        // The removed section ends at the next line opening with '['; only the first matching
        // section is removed.
        if (inside && StartsSection(line)) inside = false;
        // The header is matched as a prefix without case, so "[A]" and "[a] x" match section "a",
        // but "[ a ]" does not.
        if (!removed && crt::StartsWithNoCase(line, header)) {
            removed = inside = true;
            continue;
        }
        if (!inside) kept.push_back(line);
    }
    // When no header matches, the file stays unchanged and the result is false.
    if (!removed) return false;
    if (ReplaceFileContent(m_strFileName, JoinTextLines(kept))) return true;
    CLastError::SetError(ErrWritingFile, m_strFileName);
    return false;
}

bool CIniFile::DeleteKey(const char* section, const char* key) {
    // With caching on, KeyExists reads the section into the cache, so the uncached path below is
    // taken only without caching.
    if (!section || !key || !KeyExists(section, key)) return false;
    if (m_bCaching && CacheHolds(section)) {
        m_Cache.RemoveEntry(key);
        if (!m_bDelayedWrite) {
            std::vector<std::string> lines;
            m_Cache.ToLines(lines);
            // In immediate mode the shortened section is written at once.
            if (!WriteSection(section, lines)) {
                // The file still holds the key: so does the cache again.
                Reload();
                return false;
            }
            m_Cache.ClearModified();
        }
        return true;
    }
    std::vector<std::string> lines;
    ReadSection(section, lines, false);
    // Only the first line with a matching key is removed.
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        if (EntryKeyIs(*line, key)) {
            lines.erase(line);
            break;
        }
    }
    return PutSection(section, lines, false);
}

bool CIniFile::SectionExists(const char* section) {
    if (!section) return false;
    if (m_bCaching && CacheHolds(section)) return true;
    std::vector<std::string> names;
    GetSectionNames(names);
    // Names are compared with case here, unlike the cache test, so "Main" asked as "main" is found
    // only while cached.
    for (const std::string& name : names)
        if (name == section) return true;
    return false;
}

bool CIniFile::KeyExists(const char* section, const char* key) {
    if (!section || !key) return false;
    if (m_bCaching && CacheHolds(section)) return m_Cache.HasEntry(key);
    std::vector<std::string> lines;
    ReadSection(section, lines, false);
    for (const std::string& line : lines)
        if (EntryKeyIs(line, key)) return true;
    return false;
}

void CIniFile::GetNumberedValues(const char* section, const char* prefix, std::vector<std::string>& lines) {
    lines.clear();
    const int count = CountNumberedKeys(section, prefix);
    for (int i = 0; i < count; ++i)
        lines.push_back(GetString(section, NumberedKey(prefix, i).c_str(), ""));
}

void CIniFile::SetNumberedValues(const char* section, const char* prefix,
                                 const std::vector<std::string>& lines) {
    if (!section || !prefix) return;
    const int count = CountNumberedKeys(section, prefix);
    const int wanted = static_cast<int>(lines.size());
    // Surplus keys are deleted first: with 5 present and 3 wanted, indices 3 and 4 go.
    for (int i = wanted; i < count; ++i)
        DeleteKey(section, NumberedKey(prefix, i).c_str());
    for (int i = 0; i < wanted; ++i) {
        const std::string key = NumberedKey(prefix, i);
        // Only values that differ are written.
        if (GetString(section, key.c_str(), "") != lines[static_cast<std::size_t>(i)])
            SetString(section, key.c_str(), lines[static_cast<std::size_t>(i)].c_str());
    }
}

void CIniFile::SetCaching(bool on) {
    m_bCaching = on;
    // Delayed write needs caching, so it goes off too; the cache is cleared without a flush.
    if (!on) m_bDelayedWrite = false;
    m_Cache.Clear();
}

bool CIniFile::IsCaching() const {
    return m_bCaching;
}

void CIniFile::SetDelayedWrite(bool on) {
    m_bDelayedWrite = on;
    // Delayed write turns caching on, since it keeps its changes in the cache.
    if (on) m_bCaching = true;
    m_Cache.Clear();
}

bool CIniFile::IsDelayedWrite() const {
    return m_bDelayedWrite;
}

void CIniFile::Flush(bool always) {
    WriteCache(always);
}

bool CIniFile::WriteCache(bool always) {
    if (!m_bDelayedWrite || m_Cache.m_strName.empty()) return true;
    // With always set, the section is rewritten even without changes.
    if (!always && !IsPending()) return true;
    std::vector<std::string> lines;
    m_Cache.ToLines(lines);
    // Changes that could not be written stay pending.
    if (!WriteSection(m_Cache.m_strName.c_str(), lines)) return false;
    m_Cache.ClearModified();
    return true;
}

void CIniFile::Reload() {
    // The name is copied so that the text passed to ReadSection is not the string it replaces;
    // pending changes are discarded by the reread.
    const std::string name = m_Cache.m_strName;
    if (name.empty()) return;
    std::vector<std::string> lines;
    ReadSection(name.c_str(), lines, true);
}

void CIniFile::Truncate() {
    m_Cache.Clear();
    // The file is cut to zero length, and the result of the call is not checked.
    if (PathExists(m_strFileName, PATH_FILE)) (void)::truncate(m_strFileName.c_str(), 0);
}
