#pragma once
// A label that shows a text of the program's HTML dialect (see TmsHtml.h) and keeps that text, so
// the program and its tests read back what was set. Used for the status texts, the mode badge and
// the labelled values.

#include <QLabel>

#include <string>

class THtmlLabel : public QLabel {
public:
    explicit THtmlLabel(QWidget* parent = nullptr);
    explicit THtmlLabel(const std::string& html, QWidget* parent = nullptr);

    void SetHTMLText(const std::string& html);
    const std::string& HTMLText() const { return html_; }
    // The text a reader sees; also the label's accessible name.
    std::string PlainText() const;

private:
    std::string html_;
};
