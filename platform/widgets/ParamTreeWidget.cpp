/*
 * Mirrors a TParamTreeModel in a two-column QTreeWidget. Each node's item stores the node number
 * under Qt::UserRole, and items_ maps node numbers back to items. Changes reach the view through
 * ShowNode and reach the model through the click, double-click and itemChanged handlers. showing_
 * is raised while the code writes item text itself, so that writing is not taken as an edit.
 */
#include "platform/widgets/ParamTreeWidget.h"

#include <QHeaderView>

namespace {
constexpr int kCaption = 0;
constexpr int kValue = 1;

QString FromStd(const std::string& text) { return QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.size())); }
} // namespace

TParamTreeWidget::TParamTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderHidden(true);
    // Captions as wide as they need, values in whatever width is left: the tree fits its panel and
    // needs no horizontal scroll bar.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(kCaption, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(kValue, QHeaderView::Stretch);
    // No Qt trigger opens an editor; editing starts only in OnItemDoubleClicked, and only for EDIT
    // rows.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemChanged, this, &TParamTreeWidget::OnItemChanged);
    connect(this, &QTreeWidget::itemClicked, this, &TParamTreeWidget::OnItemClicked);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &TParamTreeWidget::OnItemDoubleClicked);
}

int TParamTreeWidget::NodeOf(const QTreeWidgetItem* item) { return item ? item->data(kCaption, Qt::UserRole).toInt() : -1; }

QTreeWidgetItem* TParamTreeWidget::ItemOf(int node) const {
    return node >= 0 && node < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(node)] : nullptr;
}

void TParamTreeWidget::Clear() {
    model_.Clear();
    items_.clear();
    clear();
}

int TParamTreeWidget::AddItem(int node) {
    // A negative node from the model is passed back unchanged and no item is made.
    if (node < 0) return node;
    const auto& n = model_.Nodes()[static_cast<size_t>(node)];
    // Setting up the item raises itemChanged; none of that is an edit.
    showing_ = true;
    // A child goes under the item of its parent node, which an earlier AddItem made.
    QTreeWidgetItem* item = n.parent < 0 ? new QTreeWidgetItem(this) : new QTreeWidgetItem(ItemOf(n.parent));
    item->setData(kCaption, Qt::UserRole, node);
    if (n.parent < 0) {
        QFont bold = item->font(kCaption);
        bold.setBold(true);
        item->setFont(kCaption, bold);
        item->setFirstColumnSpanned(true);
    } else {
        item->setToolTip(kCaption, FromStd(n.hint));
        item->setToolTip(kValue, FromStd(n.hint));
        if (n.kind == "EDIT") item->setFlags(item->flags() | Qt::ItemIsEditable);
        ItemOf(n.parent)->setExpanded(true);
    }
    // Grows the map to fit the node number and fills gaps with null, e.g. node 5 into a map of
    // size 3 gives size 6 with entries 3 and 4 null.
    items_.resize(static_cast<size_t>(node) + 1, nullptr);
    items_[static_cast<size_t>(node)] = item;
    showing_ = false;
    ShowNode(node);
    return node;
}

void TParamTreeWidget::ShowNode(int node) {
    QTreeWidgetItem* item = ItemOf(node);
    if (!item) return;
    const auto& n = model_.Nodes()[static_cast<size_t>(node)];
    showing_ = true;
    item->setText(kCaption, FromStd(n.caption));
    // Rows without a key leave the value column as it is.
    if (!n.key.empty()) item->setText(kValue, FromStd(n.value));
    showing_ = false;
}

int TParamTreeWidget::AddRoot(const std::string& text) { return AddItem(model_.AddRoot(text)); }

int TParamTreeWidget::AddChild(int root, const std::string& text) { return AddItem(model_.AddChild(root, text)); }

std::string TParamTreeWidget::GetValueByKey(const std::string& key) const { return model_.GetValueByKey(key); }

bool TParamTreeWidget::SetValueByKey(const std::string& key, const std::string& value) {
    if (!model_.SetValueByKey(key, value)) return false;
    ShowNode(model_.FindKey(key));
    return true;
}

void TParamTreeWidget::OnItemChanged(QTreeWidgetItem* item, int column) {
    // Only value edits count; caption changes and the code's own writes stop here.
    if (showing_ || column != kValue) return;
    const int node = NodeOf(item);
    model_.EditValue(node, item->text(kValue).toStdString());
    // Shown again from the model, so the cell holds what the model kept rather than the raw typed
    // text.
    ShowNode(node);
}

void TParamTreeWidget::OnItemClicked(QTreeWidgetItem* item, int column) {
    if (column != kValue) return;
    const int node = NodeOf(item);
    // Redrawn only when ToggleValue returns true.
    if (model_.ToggleValue(node)) ShowNode(node);
}

void TParamTreeWidget::OnItemDoubleClicked(QTreeWidgetItem* item, int column) {
    const int node = NodeOf(item);
    if (column == kValue && node >= 0 && model_.Nodes()[static_cast<size_t>(node)].kind == "EDIT") editItem(item, kValue);
}
