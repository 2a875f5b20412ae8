/*
 * Reads the XML project format and picks a project-file class by extension: the INI-like class or
 * the XML class, whose constructors call SetPath and so Load. The XML Load walks the elements with
 * a stack of open tag names and a level that advances only through Project, Items and Item in that
 * order. ReadItem turns the attributes of each Item into a program record. Elements out of place
 * are skipped together with their contents; mismatched or unbalanced tags end the load with a
 * message box and an empty list.
 */
#include "loader/QVv3ProjectFile.h"

#include "loader/CRuntime.h"
#include "loader/FilePath.h"
#include "loader/ModuleStrings.h"
#include "loader/QV2_ProjectFile.h"
#include "loader/TextFile.h"
#include "loader/Utilities.h"
#include "loader/XMLFile.h"
#include "platform/ui/UiService.h"

#include <optional>
#include <utility>

namespace {

constexpr const char* kMessageCaption = "Kestrelway";

constexpr const char* kTagProject = "Project";
constexpr const char* kTagItems = "Items";
constexpr const char* kTagItem = "Item";
constexpr const char* kAttributeName = "Name";
constexpr const char* kAttributeType = "Type";
constexpr const char* kAttributeStorage = "Storage";
constexpr const char* kAttributeAutorun = "Autorun";
constexpr const char* kAttributeEncryptionCRC = "EncryptionCRC";

// Words match with case ignored, several words can share one type (CAM and textFile both give 3),
// and a word not listed gives -1.
constexpr std::pair<const char*, int> kTypeWords[] = {
    {"basic", 0},         {"encryptedBasic", 1},
    {"GCode", 2},         {"textFile", 3},
    {"CAM", 3},           {"iecProgram", 4},
    {"IEC", 4},           {"binary", 8},
    {"mcConfig", 9},      {"iecLibrary", 10},
    {"iecLib", 10},       {"HMI", 11},
    {"basicLibrary", 12}, {"encryptedBasicLibrary", 13},
    {"HMILibrary", 14},   {"robot", 16},
    {"robotBasic", 17},
};

// GetProjectFileType returns the index in this table, so an empty extension gives 0 and the order
// of entries fixes the type numbers.
constexpr const char* kProjectFileExtensions[] = {"", "prj", "qvv3prj"};

enum EXLMParseError { XML_ERROR_MISMATCHING_TAG = 3, XML_ERROR_UNKNOWN = 4, XML_ERROR_STRUCTURE = 8 };

int TypeFromWord(const std::string& word) {
    for (const auto& [text, type] : kTypeWords)
        if (crt::EqualNoCase(word, text)) return type;
    return -1;
}

int StorageFromWord(const std::string& word) {
    if (crt::EqualNoCase(word, "sdcardStorage")) return 1;
    return 0; // "internalStorage" and anything unknown
}

// The name is cleared after Reset, so an Item without a Name attribute stays nameless and Load
// skips it. A repeated attribute overwrites the earlier one.
void ReadItem(const CXMLTagInfo& tag, CProgramData& record) {
    record.Reset();
    record.m_strName.clear();
    for (const CXMLAttributeInfo* attribute = tag.GetFirstAttribute(); attribute;
         attribute = tag.m_Attributes.GetNextItem(attribute)) {
        const std::string& name = attribute->m_strName;
        const std::string& value = attribute->m_strValue;
        if (crt::EqualNoCase(name, kAttributeName))
            record.m_strName = value;
        else if (crt::EqualNoCase(name, kAttributeType))
            record.m_nType = TypeFromWord(value);
        else if (crt::EqualNoCase(name, kAttributeStorage))
            record.m_nStorage = StorageFromWord(value);
        else if (crt::EqualNoCase(name, kAttributeAutorun))
            record.m_nAutorun = crt::StrToIntA(value);
        else if (crt::EqualNoCase(name, kAttributeEncryptionCRC))
            record.m_dwCRC = crt::Strtoul(value, nullptr, 10);
    }
}

std::string ParseErrorText(EXLMParseError error, const std::string& path, int line, const std::string& tag) {
    std::string text;
    std::string lineText;
    switch (error) {
    case XML_ERROR_MISMATCHING_TAG:
        text = LoadModuleString(IDS_XML_MISMATCHING_TAG);
        lineText = crt::Format(LoadModuleString(IDS_XML_LINE_AND_TAG).c_str(), line, tag.c_str());
        break;
    case XML_ERROR_UNKNOWN:
        text = LoadModuleString(IDS_UNKNOWN_ERROR);
        break;
    case XML_ERROR_STRUCTURE:
        text = LoadModuleString(IDS_XML_STRUCTURE_ERROR);
        lineText = crt::Format(LoadModuleString(IDS_XML_LINE).c_str(), line);
        break;
    }
    text += " " + crt::Format(LoadModuleString(IDS_WHILE_PARSING_XML_FILE).c_str(), path.c_str());
    if (!lineText.empty()) text += "\n" + lineText;
    return text;
}

void ShowMessage(const std::string& text) {
    ui::Ui().MessageBox(text, kMessageCaption, ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

} // namespace

int GetProjectFileType(const std::string& extension) {
    for (int i = 0; i < static_cast<int>(std::size(kProjectFileExtensions)); ++i)
        if (crt::EqualNoCase(extension, kProjectFileExtensions[i])) return i;
    return PROJECT_FILE_NONE;
}

std::unique_ptr<CProjectFile> CreateProjectFile(const std::string& path) {
    switch (GetProjectFileType(CFilePath(path).GetExtension())) {
    case PROJECT_FILE_PRJ:
        return std::make_unique<CQV2_ProjectFile>(path);
    case PROJECT_FILE_QVV3PRJ:
        return std::make_unique<CQVv3ProjectFile>(path);
    default:
        return nullptr;
    }
}

// The extension is cut only when the last point comes after the last separator: "dir.v2/proj" gets
// the data extension appended, while "proj.qvv3prj" has its extension replaced.
std::string GetProjectDataFilePath(const std::string& projectPath) {
    const auto separator = projectPath.rfind(kPathSeparator);
    const auto point = projectPath.rfind('.');
    const bool hasExtension =
        point != std::string::npos && (separator == std::string::npos || point > separator);
    return (hasExtension ? projectPath.substr(0, point) : projectPath) + "." + kProjectDataExtension;
}

CQVv3ProjectFile::CQVv3ProjectFile(const std::string& path) {
    SetPath(path);
}

// Maps the enclosing element to the level its children are expected at: inside Project the next
// element must be Items (1), and inside Items it must be Item (2). Item gives 3, for which nothing
// is expected, so elements inside an Item are ignored; any other name gives -1.
int CQVv3ProjectFile::GetTagIndex(const std::string& name) const {
    if (name == kTagProject) return 1;
    if (name == kTagItems) return 2;
    if (name == kTagItem) return 3;
    return -1;
}

bool CQVv3ProjectFile::Load() {
    m_Programs.DeleteAll();
    if (!PathExists(m_strPath, PATH_FILE)) return false;
    CXMLFile reader;
    TFileRefusal why;
    if (!reader.Open(m_strPath, &why)) {
        ShowMessage(crt::Format(LoadModuleString(IDS_UNABLE_TO_OPEN_FILE).c_str(), m_strPath.c_str()));
        return why ? Refuse(why.code, why.detail) : false;
    }
    std::string ignored;
    while (m_OpenTags.Pop(ignored)) {
    }

    int level = 0;      // L: what the next element may be (0 "Project", 1 "Items", 2 "Item")
    int skipDepth = -1; // S: open-element count of an element being skipped, -1 when none
    std::string parent; // P: the last parent looked at
    std::optional<EXLMParseError> error;
    std::string errorTag;
    std::string tagText, text;
    int kind = 0;
    while (!error && reader.ReadTag(tagText, text, kind)) {
        if (kind != XML_ELEMENT) continue;
        CXMLTagInfo tag;
        // A malformed tag is taken with what was read of it: an unknown name is skipped.
        tag.Parse(tagText);
        const int previousLevel = level;
        if (tag.m_bEndTag) {
            std::string top;
            if (!m_OpenTags.Pop(top)) {
                error = XML_ERROR_UNKNOWN;
                break;
            }
            if (top != tag.m_strName) {
                error = XML_ERROR_MISMATCHING_TAG;
                errorTag = tag.m_strName;
                break;
            }
            // After the pop, parent is the element now on top, and the level is recomputed from
            // it, so closing an Items inside Project makes Items expected again.
            m_OpenTags.Peek(parent);
            if (skipDepth >= 0) {
                // While a skip is running, inner end tags are only popped; the end tag that brings
                // the stack below the skipped element's depth ends the skip.
                if (skipDepth != m_OpenTags.GetCount() + 1) continue;
                skipDepth = -1;
            }
            level = GetTagIndex(parent);
            // A parent that is none of the known tags sends the level back to 0. This is a
            // structure error unless the level before this end tag was 1.
            if (level == -1) {
                if (previousLevel != 1) error = XML_ERROR_STRUCTURE;
                level = 0;
            }
            continue;
        }
        // An empty element pushes nothing, so it needs no end tag. Content being skipped is still
        // pushed, which keeps the stack balanced for the mismatch check.
        if (!tag.m_bEmptyTag) m_OpenTags.Push(tag.m_strName);
        if (skipDepth >= 0) continue;
        const char* expected = level == 0   ? kTagProject
                               : level == 1 ? kTagItems
                               : level == 2 ? kTagItem
                                            : nullptr;
        if (!expected) continue;
        if (tag.m_strName != expected) {
            // An unexpected element with content starts a skip at its own depth; an unexpected
            // empty element is simply passed over.
            if (!tag.m_bEmptyTag) skipDepth = m_OpenTags.GetCount();
            continue;
        }
        if (level < 2) {
            ++level;
            continue;
        }
        CProgramData record;
        ReadItem(tag, record);
        // An Item without a name is dropped silently. A name that the naming rule refuses ends the
        // load through AddProgramRecord, without the message box.
        if (record.m_strName.empty()) continue;
        if (!AddProgramRecord(record)) return false;
    }
    // A file that ends inside a tag or with elements still open is cut short, not a smaller project.
    if (!error && (reader.IsInMarkup() || m_OpenTags.GetCount() > 0)) error = XML_ERROR_STRUCTURE;
    if (!error) return true;
    m_Programs.DeleteAll();
    ShowMessage(ParseErrorText(*error, m_strPath, reader.GetLineNumber(), errorTag));
    return false;
}

bool CopyHpglFile(const std::string& source, const std::string& destination) {
    // Read whole first: only a regular file of a program's size is taken, and a source that cannot
    // be read leaves the destination as it was.
    std::string bytes;
    TFileRefusal why;
    if (!ReadProgramBytes(source, bytes, why)) return false;
    // Inside a command, a ';' or a line end closes it with the separator; after that, further line
    // ends and ';' are dropped until the next command starts. The copy starts inside a command.
    bool inCommand = true;
    std::string written;
    for (const char c : bytes) {
        if (c == ';' || c == '\r' || c == '\n') {
            if (inCommand) written += ";\r\n";
            inCommand = false;
        } else {
            written += c;
            inCommand = true;
        }
    }
    // Replaced whole: a write that fails half-way (a full disk) leaves the old copy.
    return ReplaceFileContent(destination, written);
}
