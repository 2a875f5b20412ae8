/*
 * Reads a whole text file into memory as lines and hands them out as a stream of markup tokens. A
 * character state machine keeps its state in m_nState, m_nPos and m_strLine between ReadTag calls,
 * so a token can span lines. Open must come before ReadTag, and ReadLine supplies lines on demand.
 * CXMLTagInfo::Parse then splits an element token into name, end/empty flags and attributes. It
 * calls CXMLAttributeInfo::Parse once per attribute and moves forward by the count it returns.
 */
#include "loader/XMLFile.h"

#include "loader/CRuntime.h"
#include "loader/TextFile.h"

// Unlike IsNameChar below, this refuses digits, so a name can never start with one.
int IsNameStartChar(char c) {
    return crt::IsAlpha(c) || c == '_';
}

namespace {

bool IsNameChar(char c) {
    return crt::IsAlnum(c) || c == '_';
}

} // namespace

// ---- CXMLFile ------------------------------------------------------------------------------------

bool CXMLFile::Open(const std::string& path, TFileRefusal* why) {
    // The count is reset here because Close does nothing when the reader is not open, so even a
    // failed read leaves it at zero.
    m_nLine = 0;
    Close();
    std::string content;
    // On failure the reader stays closed with no lines, and `why` carries whatever ReadTextFile
    // reported.
    if (!ReadTextFile(path, content, why)) return false;
    m_Lines = SplitTextLines(content);
    m_nNextLine = 0;
    m_strPath = path;
    m_bOpen = true;
    return true;
}

void CXMLFile::Close() {
    if (!m_bOpen) return;
    m_Lines.clear();
    m_nNextLine = 0;
    m_bOpen = false;
    m_nLine = 0;
}

bool CXMLFile::HasName(const std::string& name) const {
    // An empty name never matches, even if m_Names holds an empty entry.
    if (name.empty()) return false;
    for (const std::string& entry : m_Names)
        if (entry == name) return true;
    return false;
}

bool CXMLFile::ReadLine() {
    if (m_nNextLine >= m_Lines.size()) {
        // Clearing the line at the end means a later ReadTag finds no characters left and asks
        // again, getting false each time.
        m_strLine.clear();
        return false;
    }
    m_strLine = m_Lines[m_nNextLine++];
    return true;
}

bool CXMLFile::ReadTag(std::string& tagText, std::string& text, int& kind) {
    tagText.clear();
    text.clear();
    kind = XML_NONE;
    if (!IsOpen()) return false;
    // Only a call that stopped inside markup at the end of the file leaves m_nState other than
    // STATE_TEXT; the kind is taken from that state so a resumed token keeps its kind.
    int tokenKind = m_nState == STATE_PI            ? XML_PROCESSING
                    : m_nState == STATE_DECLARATION ? XML_DECLARATION
                                                    : XML_ELEMENT;
    bool complete = false;
    while (!complete) {
        // Line ends add no character, so "<a" followed by "b>" on the next line yields tagText
        // "ab". The line count advances only when a line is actually obtained.
        if (m_nPos >= static_cast<int>(m_strLine.size())) {
            m_nPos = 0;
            if (!ReadLine()) break;
            ++m_nLine;
        }
        while (!complete && m_nPos < static_cast<int>(m_strLine.size())) {
            // The position lives in the member, so the next call resumes right after the '>' that
            // ended this token.
            const char c = m_strLine[static_cast<std::size_t>(m_nPos++)];
            switch (m_nState) {
            case STATE_TEXT:
                if (c == '<')
                    m_nState = STATE_AFTER_LT;
                else
                    text += c;
                break;
            case STATE_AFTER_LT:
                // The character after '<' is kept in tagText: "<!-- x -->" gives "!-- x --" and
                // "<?xml?>" gives "?xml?".
                if (c == '!') {
                    m_nState = STATE_DECLARATION;
                    tokenKind = XML_DECLARATION;
                } else if (c == '?') {
                    m_nState = STATE_PI;
                    tokenKind = XML_PROCESSING;
                } else {
                    m_nState = STATE_TAG;
                    tokenKind = XML_ELEMENT;
                }
                tagText += c;
                break;
            // TAG, PI and DECLARATION all end at the first '>', with nothing escaping it.
            default:
                if (c == '>') {
                    m_nState = STATE_TEXT;
                    complete = true;
                } else {
                    tagText += c;
                }
                break;
            }
        }
    }
    // The text is trimmed even when no token completed, so the character data before a cut-off
    // token still reaches the caller.
    text = TrimText(text);
    if (!complete) {
        // The partial tag is dropped, but m_nState stays inside markup, so IsInMarkup reports the
        // truncation.
        tagText.clear();
        return false;
    }
    kind = tokenKind;
    return true;
}

// ---- CXMLAttributeInfo ---------------------------------------------------------------------------

bool CXMLAttributeInfo::Parse(std::string_view text, int& consumed) {
    // Trace of `x = "1" y`: 'x' NAME, ' ' AFTER_NAME, '=' BEFORE_VALUE, ' ' stays, '"' VALUE, '1',
    // '"' done with i = 7, so consumed is 7.
    enum { BEFORE_NAME, NAME, AFTER_NAME, BEFORE_VALUE, VALUE } state = BEFORE_NAME;
    m_strName.clear();
    m_strValue.clear();
    std::size_t i = 0;
    bool ok = true;
    bool done = false;
    // The loop stops at the closing quote. A name with no value passes only at the end of the
    // text: in `a b`, the 'b' meets AFTER_NAME and fails.
    while (ok && !done && i < text.size()) {
        const char c = text[i++];
        const bool space = crt::IsSpace(c);
        switch (state) {
        case BEFORE_NAME:
            if (IsNameStartChar(c)) {
                m_strName += c;
                state = NAME;
            } else {
                ok = space;
            }
            break;
        case NAME:
            if (IsNameChar(c))
                m_strName += c;
            else if (space)
                state = AFTER_NAME;
            else if (c == '=')
                state = BEFORE_VALUE;
            else
                ok = false;
            break;
        case AFTER_NAME:
            if (c == '=')
                state = BEFORE_VALUE;
            else
                ok = space;
            break;
        case BEFORE_VALUE:
            if (c == '"')
                state = VALUE;
            else
                ok = space;
            break;
        case VALUE:
            if (c == '"')
                done = true;
            else
                m_strValue += c;
            break;
        }
    }
    // Because i is incremented before each check, consumed includes the character that caused a
    // failure.
    consumed = static_cast<int>(i);
    return ok;
}

// ---- CXMLTagInfo ---------------------------------------------------------------------------------

bool CXMLTagInfo::Parse(const std::string& tagText) {
    const std::string tag = TrimText(tagText);
    const std::size_t n = tag.size();
    m_strName.clear();
    m_Attributes.DeleteAll();
    m_bEmptyTag = false;
    m_bEndTag = false;

    std::size_t start = 0;
    bool result = true;
    // "/x" is an end tag whose name starts at index 1; a lone "/" is refused.
    if (n > 0 && tag[0] == '/') {
        if (n >= 2) {
            m_bEndTag = true;
            start = 1;
        } else {
            result = false;
        }
    }
    // Empty tag text returns false with every field already cleared.
    if (start >= n) return false;
    std::size_t end = n;
    // "br/" is read as an empty tag named "br"; the slash is excluded from the scanned range.
    if (tag[n - 1] == '/') {
        m_bEmptyTag = true;
        end = n - 1;
    }
    if (!result) return false;

    enum { NAME_START, NAME, ATTRIBUTES } state = NAME_START;
    std::size_t i = start;
    // For `a x="1" y="2"/`, end is 13. The name ends at the blank and i = 2. The first attribute
    // consumes 5, so i = 8. The second consumes 5, so i = 14, and the loop ends.
    while (result && i < end) {
        const char c = tag[i];
        switch (state) {
        case NAME_START:
            if (IsNameStartChar(c)) {
                m_strName += c;
                state = NAME;
            } else if (!crt::IsSpace(c)) {
                result = false;
            }
            ++i;
            break;
        case NAME:
            if (IsNameChar(c))
                m_strName += c;
            else if (crt::IsSpace(c))
                state = ATTRIBUTES;
            else
                result = false;
            ++i;
            break;
        case ATTRIBUTES:
            if (crt::IsSpace(c)) {
                ++i;
                break;
            }
            // The attribute is appended even when its parse fails, so the list holds what was read
            // up to the fault.
            CXMLAttributeInfo attribute;
            int consumed = 0;
            result = attribute.Parse(std::string_view(tag).substr(i, end - i), consumed);
            m_Attributes.AddCopy(&attribute);
            // The character after an attribute is expected to be a blank and is passed over.
            i += static_cast<std::size_t>(consumed) + 1;
            break;
        }
    }
    return result;
}
