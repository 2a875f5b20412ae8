#pragma once
// The parameter editor as the machine code sees it: a tree of root nodes and rows whose texts are
// in the HTML dialect of the parameter rows (an <a href="Key" ... class="EDIT|TOGGLE"> element
// holds the editable value). Rows are addressed by their href, which is the parameter's key.
// The Qt widget and the plain model below both implement it; the machine code never needs Qt.

#include <functional>
#include <string>
#include <vector>

// The parts of one node text that the editor works with.
struct TParamNode {
    std::string text;    // the node text with the current value in place
    std::string key;     // href; empty for a heading node
    std::string hint;
    std::string kind;    // "EDIT", "TOGGLE" or empty
    std::string props;   // choices of a toggle row, "|"-separated
    std::string value;
    std::string caption; // the plain text before the value element, tags removed
    int parent = -1;     // index of the root node, -1 for a root
};

// Splits a node text into its parts; a text without a value element becomes a heading.
TParamNode ParseParamNodeText(const std::string& text);
// The node text with the value element's content replaced (characters <, > and & escaped).
std::string ReplaceParamNodeValue(const std::string& text, const std::string& value);
// Choices of a toggle row.
std::vector<std::string> ParamNodeChoices(const TParamNode& node);

class TParamTreeview {
public:
    virtual ~TParamTreeview() = default;

    virtual void Clear() = 0;
    // Return the index of the new node.
    virtual int AddRoot(const std::string& text) = 0;
    virtual int AddChild(int root, const std::string& text) = 0;
    // The value of the row with this href; empty when there is none.
    virtual std::string GetValueByKey(const std::string& key) const = 0;
    // False when there is no such row.
    virtual bool SetValueByKey(const std::string& key, const std::string& value) = 0;
};

// The editor's data without a window: tests and the widget share it.
class TParamTreeModel : public TParamTreeview {
public:
    // (node index, new value, old value, href): raised when the operator changes a row.
    using TParamChanged = std::function<void(int, const std::string&, const std::string&, const std::string&)>;

    void Clear() override;
    int AddRoot(const std::string& text) override;
    int AddChild(int root, const std::string& text) override;
    std::string GetValueByKey(const std::string& key) const override;
    bool SetValueByKey(const std::string& key, const std::string& value) override;

    const std::vector<TParamNode>& Nodes() const { return nodes_; }
    int FindKey(const std::string& key) const;
    // An operator's edit of row `node`: stores the value and raises OnParamChanged when it differs.
    bool EditValue(int node, const std::string& value);
    // Moves a toggle row to its next choice (wrapping round), as a click on it does.
    bool ToggleValue(int node);

    TParamChanged OnParamChanged;

private:
    int Add(int parent, const std::string& text);
    std::vector<TParamNode> nodes_;
};
