#pragma once
// A text file of named sections holding "key=value" lines, read and written section by section:
// reading a value reads its section from the file, writing one rewrites that section and keeps
// every other line. Section names and keys compare ignoring case, values with case; quotes have no
// meaning. Optionally one section is kept in memory (caching), and changes to it may be held back
// until they are written (delayed write). Section, key, prefix and value arguments are C strings: a
// null one makes an operation do nothing and give its empty result or the default.

#include "loader/TList.h"

#include <string>
#include <vector>

class CIniFileEntry {
public:
    CIniFileEntry() = default;
    // An entry made from a key and a value carries changes not yet written.
    CIniFileEntry(const std::string& key, const std::string& value)
        : m_strKey(key), m_strValue(value), m_bModified(true) {}
    virtual ~CIniFileEntry() = default;
    CIniFileEntry(const CIniFileEntry&) = default;
    CIniFileEntry& operator=(const CIniFileEntry&) = default;

    void Set(const std::string& key, const std::string& value, bool modified);
    void SetValue(const std::string& value, bool modified);
    void SetModified(bool modified) { m_bModified = modified; }
    const std::string& GetKey() const { return m_strKey; }
    const std::string& GetValue() const { return m_strValue; }
    bool IsModified() const { return m_bModified; }

    std::string m_strKey;
    std::string m_strValue;
    bool m_bModified = false;
};

class CIniFileSection {
public:
    CIniFileSection() = default;
    virtual ~CIniFileSection() = default;
    CIniFileSection(const CIniFileSection&) = delete;
    CIniFileSection& operator=(const CIniFileSection&) = delete;

    void SetName(const std::string& name) { m_strName = name; }
    const std::string& GetName() const { return m_strName; }
    // No name and no entries.
    void Clear();

    // The first entry of that key, case ignored; null when there is none.
    CIniFileEntry* FindEntry(const std::string& key) const;
    bool HasEntry(const std::string& key) const { return FindEntry(key) != nullptr; }
    std::string GetValue(const std::string& key) const;
    // Sets the entry's value or appends a new entry; either way marked modified.
    void SetValue(const std::string& key, const std::string& value);
    bool RemoveEntry(const std::string& key);
    int CountModified(bool withRemoved) const;
    void ClearModified();
    // "key=value" of each entry whose trimmed key and value are both non-empty.
    void ToLines(std::vector<std::string>& lines) const;
    // Entries from the lines holding '=' at index 1 or later with non-empty key and value, all
    // marked modified.
    void FromLines(const std::vector<std::string>& lines);

    std::string m_strName;
    CTList<CIniFileEntry> m_Entries;
    int m_nRemoved = 0;
};

class CIniFile {
public:
    explicit CIniFile(const char* fileName = nullptr);
    // Writes back a pending cached section.
    virtual ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Keys prefix0, prefix1, ... that exist, counting from 0 up to the first missing one.
    virtual int CountNumberedKeys(const char* section, const char* prefix);
    virtual bool SelectSection(const char* section);
    // Replaces the section's lines in the file, or appends the section with its header. False, with
    // the reason in the last-error record, when the file is there but cannot be read (it is then
    // left as it is) or cannot be replaced.
    virtual bool WriteSection(const char* section, const std::vector<std::string>& lines);
    virtual std::string ReadValueFromFile(const char* section, const char* key, const char* defaultValue);
    virtual bool WriteValueToFile(const char* section, const char* key, const char* value);
    // Takes the path (null: none) and drops the cache unwritten.
    virtual void SetFileName(const char* fileName);
    virtual std::string GetFileName() const;
    virtual std::string GetString(const char* section, const char* key, const char* defaultValue);
    virtual int GetInt(const char* section, const char* key, int defaultValue);
    virtual long GetLong(const char* section, const char* key, long defaultValue);
    virtual float GetFloat(const char* section, const char* key, float defaultValue);
    // Every section header's name, in file order, duplicates included.
    virtual void GetSectionNames(std::vector<std::string>& names);
    // The section's entry lines, trimmed.
    virtual void ReadSection(const char* section, std::vector<std::string>& lines, bool fromFile);
    // False when the section was to be written and could not be (the cache then keeps what it held).
    virtual bool PutSection(const char* section, const std::vector<std::string>& lines, bool writeBack);
    virtual bool SetString(const char* section, const char* key, const char* value);
    virtual bool SetInt(const char* section, const char* key, int value);
    virtual bool SetLong(const char* section, const char* key, long value);
    virtual bool SetFloat(const char* section, const char* key, float value);
    // Removes the lines from the header "[section]" (exactly that text at a line start, case
    // ignored) up to the next line that starts with '['. False when there was no such section, or,
    // with the reason in the last-error record, when the file could not be read or replaced.
    virtual bool DeleteSection(const char* section);
    // False when the key does not exist, or, with the reason in the last-error record (as
    // WriteValueToFile), when the file could not be rewritten.
    virtual bool DeleteKey(const char* section, const char* key);
    virtual bool SectionExists(const char* section);
    virtual bool KeyExists(const char* section, const char* key);
    virtual void GetNumberedValues(const char* section, const char* prefix, std::vector<std::string>& lines);
    virtual void SetNumberedValues(const char* section, const char* prefix,
                                   const std::vector<std::string>& lines);
    virtual void SetCaching(bool on);
    virtual bool IsCaching() const;
    virtual void SetDelayedWrite(bool on);
    virtual bool IsDelayedWrite() const;
    // With delayed write: writes the cached section when it has changes, or always.
    virtual void Flush(bool always);
    // Reads the cached section again, dropping its changes.
    virtual void Reload();
    // Drops the cache and empties the file.
    virtual void Truncate();

protected:
    std::string m_strFileName;
    bool m_bCaching = false;
    bool m_bDelayedWrite = false;
    CIniFileSection m_Cache;

private:
    bool CacheHolds(const char* section) const;
    bool IsPending() const;
    void FlushIfPending() { Flush(false); }
    // Flush, false when the cached section could not be written.
    bool WriteCache(bool always);
    // The section's entry lines as the file holds them, trimmed; false when the file cannot be read.
    bool ReadSectionFromFile(const std::string& section, std::vector<std::string>& lines) const;
};
