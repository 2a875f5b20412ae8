/*
 * Keeps the dialect text exactly as given, shows its Qt rich-text form, and derives the plain text
 * from the kept text rather than from the label.
 */
#include "platform/widgets/HtmlLabel.h"

#include "platform/html/TmsHtml.h"

THtmlLabel::THtmlLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::RichText); }

THtmlLabel::THtmlLabel(const std::string& html, QWidget* parent) : THtmlLabel(parent) { SetHTMLText(html); }

void THtmlLabel::SetHTMLText(const std::string& html) {
    html_ = html;
    setText(QString::fromStdString(TmsHtmlToQt(html)));
    // Refreshed on every set, so the accessible name never lags the shown text.
    setAccessibleName(QString::fromStdString(PlainText()));
}

std::string THtmlLabel::PlainText() const { return TmsHtmlToPlainText(html_); }
