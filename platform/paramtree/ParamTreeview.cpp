/*
 * Turns parameter row texts into TParamNode parts and writes new values back into them. The value
 * element is the first `<a href="` up to its first `>`, and its content runs to the next `</a>`.
 * Content is unescaped on reading and escaped on writing. TParamTreeModel keeps every node in one
 * vector in insertion order. Indexes serve as handles, and parent links a child to its root. Keys
 * are found by a linear scan. EditValue and ToggleValue are the operator's paths and raise
 * OnParamChanged, while SetValueByKey stores a value silently.
 */
#include "platform/paramtree/ParamTreeview.h"

namespace {

// The value runs up to the next double quote, and a missing attribute or quote gives empty. For
// example, `<a href="Speed" class="EDIT">` with name "class" gives EDIT.
std::string Attribute(const std::string& element, const std::string& name) {
    const std::string marker = name + "=\"";
    const auto start = element.find(marker);
    if (start == std::string::npos) return std::string();
    const auto from = start + marker.size();
    const auto end = element.find('"', from);
    return end == std::string::npos ? std::string() : element.substr(from, end - from);
}

// Drops everything from `<` to `>`, so "<b>Feed</b> rate" gives "Feed rate". Entities are left as
// they are.
std::string StripTags(const std::string& text) {
    std::string plain;
    bool inTag = false;
    for (char c : text) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) plain += c;
    }
    return plain;
}

// Only spaces are trimmed, not tabs or line breaks. A text of spaces alone becomes empty.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// Decodes the three entities that Escape writes, in one pass. Any other `&` passes through, and
// "&amp;lt;" gives "&lt;", not "<".
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 4, "&lt;") == 0) out += '<', i += 3;
        else if (text.compare(i, 4, "&gt;") == 0) out += '>', i += 3;
        else if (text.compare(i, 5, "&amp;") == 0) out += '&', i += 4;
        else out += text[i];
    }
    return out;
}

// Where the value element's content starts and ends; false for a text without one.
bool ValueSpan(const std::string& text, size_t& open, size_t& from, size_t& to) {
    // open is where the element starts, from is just past its first `>`, and to is where `</a>`
    // starts. Either of the last two missing means no value element.
    open = text.find("<a href=\"");
    if (open == std::string::npos) return false;
    const auto close = text.find('>', open);
    if (close == std::string::npos) return false;
    from = close + 1;
    to = text.find("</a>", from);
    return to != std::string::npos;
}

} // namespace

TParamNode ParseParamNodeText(const std::string& text) {
    TParamNode node;
    node.text = text;
    size_t open = 0, from = 0, to = 0;
    // A text without a value element becomes a heading with an empty key, captioned by the whole
    // text.
    if (!ValueSpan(text, open, from, to)) {
        node.caption = Trim(StripTags(text));
        return node;
    }
    // The element text includes its closing `>`. All the attributes are read from it.
    const std::string element = text.substr(open, from - open);
    node.key = Attribute(element, "href");
    node.hint = Attribute(element, "hint");
    node.kind = Attribute(element, "class");
    node.props = Attribute(element, "props");
    node.value = Unescape(text.substr(from, to - from));
    node.caption = Trim(StripTags(text.substr(0, open)));
    return node;
}

std::string ReplaceParamNodeValue(const std::string& text, const std::string& value) {
    size_t open = 0, from = 0, to = 0;
    if (!ValueSpan(text, open, from, to)) return text;
    // Only the content between the tags changes, so the element and its attributes keep their
    // text.
    return text.substr(0, from) + Escape(value) + text.substr(to);
}

std::vector<std::string> ParamNodeChoices(const TParamNode& node) {
    std::vector<std::string> choices;
    // Empty props give no choices. "On|Off" gives {"On","Off"}, and "A||B" gives an empty middle
    // choice.
    if (node.props.empty()) return choices;
    size_t start = 0;
    for (;;) {
        const auto bar = node.props.find('|', start);
        choices.push_back(node.props.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return choices;
}

// Every index handed out before this becomes invalid.
void TParamTreeModel::Clear() { nodes_.clear(); }

int TParamTreeModel::Add(int parent, const std::string& text) {
    nodes_.push_back(ParseParamNodeText(text));
    nodes_.back().parent = parent;
    // A node's index is its position in nodes_, and indexes stay valid until Clear.
    return static_cast<int>(nodes_.size()) - 1;
}

int TParamTreeModel::AddRoot(const std::string& text) { return Add(-1, text); }

int TParamTreeModel::AddChild(int root, const std::string& text) {
    // Only the range of the parent index is checked.
    if (root < 0 || root >= static_cast<int>(nodes_.size())) return -1;
    return Add(root, text);
}

int TParamTreeModel::FindKey(const std::string& key) const {
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (!nodes_[i].key.empty() && nodes_[i].key == key) return static_cast<int>(i);
    return -1;
}

std::string TParamTreeModel::GetValueByKey(const std::string& key) const {
    const int index = FindKey(key);
    return index < 0 ? std::string() : nodes_[static_cast<size_t>(index)].value;
}

bool TParamTreeModel::SetValueByKey(const std::string& key, const std::string& value) {
    const int index = FindKey(key);
    if (index < 0) return false;
    auto& node = nodes_[static_cast<size_t>(index)];
    // Updates both the parsed value and the row text. No OnParamChanged is raised.
    node.value = value;
    node.text = ReplaceParamNodeValue(node.text, value);
    return true;
}

bool TParamTreeModel::EditValue(int index, const std::string& value) {
    // Headings are rejected, because they have no key.
    if (index < 0 || index >= static_cast<int>(nodes_.size()) || nodes_[static_cast<size_t>(index)].key.empty())
        return false;
    auto& node = nodes_[static_cast<size_t>(index)];
    if (node.value == value) return false;
    // The old value is copied before SetValueByKey overwrites it. The node found by the key is the
    // one updated.
    const std::string old = node.value;
    const std::string key = node.key;
    SetValueByKey(key, value);
    if (OnParamChanged) OnParamChanged(index, value, old, key);
    return true;
}

bool TParamTreeModel::ToggleValue(int index) {
    if (index < 0 || index >= static_cast<int>(nodes_.size())) return false;
    const auto& node = nodes_[static_cast<size_t>(index)];
    const auto choices = ParamNodeChoices(node);
    if (node.kind != "TOGGLE" || choices.empty()) return false;
    size_t next = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == node.value) next = (i + 1) % choices.size();
    // When the next choice equals the current value, as with a single choice, EditValue returns
    // false and raises nothing.
    return EditValue(index, choices[next]);
}
