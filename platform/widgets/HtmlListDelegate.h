#pragma once
// Draws list items whose text is in the program's HTML dialect (see TmsHtml.h), pictures and
// indents included. The item keeps the dialect text under HtmlRole; its display text is the plain
// text, which screen readers and searches use.

#include <QStyledItemDelegate>

#include <string>

class QListWidgetItem;

class THtmlListDelegate : public QStyledItemDelegate {
public:
    static constexpr int HtmlRole = Qt::UserRole + 1;

    explicit THtmlListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Sets the item's dialect text and its plain display text.
void SetHtmlItemText(QListWidgetItem& Item, const std::string& Html);
// The dialect text of an item.
std::string HtmlItemText(const QListWidgetItem& Item);
