#pragma once
// A small sequential reader of XML text files: one markup token at a time (element tag, processing
// instruction, or declaration/comment) with the character data before it, and the split of an
// element tag into name, end/empty flags and attributes. The subset it takes:
// - markup runs from '<' to the first '>' after it, whatever stands between (quotes and comments
//   do not protect a '>');
// - line ends are dropped, not turned into blanks: a tag split over two lines reads as the two
//   lines joined, so files are written one tag per line or indented;
// - no entities: "&lt;" stays four characters;
// - names are ASCII letters, digits and '_' (not starting with a digit); values in double quotes.
// No tree, no nesting check: that is the caller's business.

#include "loader/TList.h"
#include "loader/TextFile.h"

#include <string>
#include <string_view>
#include <vector>

// Nonzero for an ASCII letter or '_'.
int IsNameStartChar(char c);

enum EXMLTokenKind { XML_NONE = 0, XML_ELEMENT = 1, XML_PROCESSING = 2, XML_DECLARATION = 3 };

class CXMLFile {
public:
    // Scan states kept between calls of ReadTag.
    enum EState { STATE_TEXT = 0, STATE_AFTER_LT = 1, STATE_TAG = 2, STATE_PI = 3, STATE_DECLARATION = 4 };

    CXMLFile() = default;
    virtual ~CXMLFile() { Close(); }
    CXMLFile(const CXMLFile&) = delete;
    CXMLFile& operator=(const CXMLFile&) = delete;

    // Reads the file; FALSE (and closed) when it cannot be read, with the reason in `why` when
    // given.
    virtual bool Open(const std::string& path, TFileRefusal* why = nullptr);
    virtual void Close();
    virtual bool IsOpen() const { return m_bOpen; }
    virtual std::string GetPath() const { return m_strPath; }
    // `name` is not empty and one of m_Names, byte for byte.
    virtual bool HasName(const std::string& name) const;

    // The next token: tagText is what stands between '<' and '>', text the character data since
    // the previous token, trimmed. FALSE with kind 0 at the end of the file (a token the file ends
    // inside is dropped; the text before it is still given) or when not open.
    bool ReadTag(std::string& tagText, std::string& text, int& kind);

    // Lines read since Open: the 1-based line of the '>' that ended the last token.
    int GetLineNumber() const { return m_nLine; }
    // Inside markup: at the end of the file, the file ended inside a token.
    bool IsInMarkup() const { return m_nState != STATE_TEXT; }

    std::vector<std::string> m_Names;

protected:
    bool m_bOpen = false;
    std::string m_strLine;
    int m_nPos = 0;
    int m_nState = STATE_TEXT;
    int m_nLine = 0;

private:
    bool ReadLine();

    std::string m_strPath;
    std::vector<std::string> m_Lines;
    std::size_t m_nNextLine = 0;
};

class CXMLAttributeInfo {
public:
    // Reads one attribute from the start of `text`: a name, optionally '=' and a double-quoted
    // value (a missing closing quote runs the value to the end). `consumed` is the index after the
    // last character examined. FALSE on a character out of place (single quotes among them).
    bool Parse(std::string_view text, int& consumed);

    std::string m_strName;
    std::string m_strValue;
};

class CXMLTagInfo {
public:
    CXMLTagInfo() = default;
    virtual ~CXMLTagInfo() = default;
    CXMLTagInfo(const CXMLTagInfo&) = delete;
    CXMLTagInfo& operator=(const CXMLTagInfo&) = delete;

    // Fills the object from the tag text of an element token. FALSE for a malformed tag, with what
    // was read before the fault left in place. The character right after each attribute is passed
    // over unread (it is meant to be a blank).
    bool Parse(const std::string& tagText);
    std::string GetName() const { return m_strName; }
    // The first attribute or null; the next come from m_Attributes.GetNextItem.
    CXMLAttributeInfo* GetFirstAttribute() const { return m_Attributes.GetFirst(); }

    std::string m_strName;
    CTList<CXMLAttributeInfo> m_Attributes;
    bool m_bEmptyTag = false;
    bool m_bEndTag = false;
};
