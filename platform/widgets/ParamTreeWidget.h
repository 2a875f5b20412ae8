#pragma once
// The parameter editor's window: a two-column tree (caption, value) of the rows of a
// TParamTreeModel. A double click on the value of an EDIT row opens a line edit; a click on the
// value of a TOGGLE row moves it to its next choice. Either raises the model's OnParamChanged.

#include "platform/paramtree/ParamTreeview.h"

#include <QTreeWidget>

class TParamTreeWidget : public QTreeWidget, public TParamTreeview {
public:
    explicit TParamTreeWidget(QWidget* parent = nullptr);

    void Clear() override;
    int AddRoot(const std::string& text) override;
    int AddChild(int root, const std::string& text) override;
    std::string GetValueByKey(const std::string& key) const override;
    bool SetValueByKey(const std::string& key, const std::string& value) override;

    TParamTreeModel& Model() { return model_; }
    // The item that shows a node, for hosts and tests.
    QTreeWidgetItem* ItemOf(int node) const;

private:
    int AddItem(int node);
    void ShowNode(int node);
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnItemClicked(QTreeWidgetItem* item, int column);
    void OnItemDoubleClicked(QTreeWidgetItem* item, int column);
    static int NodeOf(const QTreeWidgetItem* item);

    TParamTreeModel model_;
    std::vector<QTreeWidgetItem*> items_;
    bool showing_ = false;
};
