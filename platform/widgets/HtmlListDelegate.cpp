/*
 * Paints list items from the dialect text under HtmlRole. The style draws the frame, selection and
 * focus with the text blanked, then a QTextDocument built from the converted dialect is drawn into
 * the style's text rectangle. sizeHint builds the same document, so the measured and painted sizes
 * agree.
 */
#include "platform/widgets/HtmlListDelegate.h"

#include "platform/html/TmsHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QListWidgetItem>
#include <QPainter>
#include <QTextDocument>

namespace {

constexpr int Margin = 2;

// Shared by paint and sizeHint so both lay out with the same margin, font and content; an item
// with no HtmlRole data gives an empty document.
void Prepare(QTextDocument& document, const QStyleOptionViewItem& option, const QModelIndex& index) {
    document.setDocumentMargin(Margin);
    document.setDefaultFont(option.font);
    document.setHtml(QString::fromStdString(TmsHtmlToQt(index.data(THtmlListDelegate::HtmlRole).toString().toStdString())));
}

} // namespace

THtmlListDelegate::THtmlListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void THtmlListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The frame, the selection and the focus come from the style; the text is ours.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    QTextDocument document;
    Prepare(document, option, index);
    QAbstractTextDocumentLayout::PaintContext context;
    const bool selected = option.state & QStyle::State_Selected;
    context.palette = option.palette;
    // Selected rows draw in the highlighted-text colour so the text stays readable on the
    // selection background.
    context.palette.setColor(QPalette::Text, option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    painter->save();
    // Centres the document vertically; a taller document starts at the top, e.g. a rectangle 20
    // high and a document 30 high give max(0, -5) = 0, and the clip below cuts the overflow.
    painter->translate(text.left(), text.top() + std::max(0, (text.height() - static_cast<int>(document.size().height())) / 2));
    painter->setClipRect(QRect(0, 0, text.width(), text.height()));
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

QSize THtmlListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QTextDocument document;
    Prepare(document, option, index);
    return QSize(static_cast<int>(document.idealWidth()), static_cast<int>(document.size().height()));
}

void SetHtmlItemText(QListWidgetItem& Item, const std::string& Html) {
    Item.setData(THtmlListDelegate::HtmlRole, QString::fromStdString(Html));
    // The plain form fills the display text, which this delegate never draws.
    Item.setText(QString::fromStdString(TmsHtmlToPlainText(Html)));
}

std::string HtmlItemText(const QListWidgetItem& Item) {
    return Item.data(THtmlListDelegate::HtmlRole).toString().toStdString();
}
