#pragma once
// The NC program viewer: a window that shows a program's text read-only with line numbers, its
// comments and numbers set off, and a find dialog. Several may be open at once; each lives until
// the operator closes it.

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QWidget>

#include <string>
#include <vector>

class QPushButton;
class TMemoFindDialog;

// NC text: from "(" to the end of the line a comment (navy, italic); numbers bold.
class TNcHighlighter : public QSyntaxHighlighter {
public:
    explicit TNcHighlighter(QTextDocument* document);
    static QTextCharFormat CommentFormat();
    static QTextCharFormat NumberFormat();

protected:
    void highlightBlock(const QString& text) override;
};

// The read-only text with a line-number gutter.
class TProgramMemo : public QPlainTextEdit {
public:
    static constexpr int GutterWidth = 50;

    explicit TProgramMemo(QWidget* parent = nullptr);
    // The gutter's text for a zero-based line: four digits with leading zeros, counted from 1.
    static QString LineNumberText(int line);
    QWidget* Gutter() const { return gutter_; }
    void PaintGutter(QPaintEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* gutter_;
};

class TProgViewer : public QWidget {
public:
    static constexpr int DefaultWidth = 495;
    static constexpr int DefaultHeight = 436;

    explicit TProgViewer(QWidget* owner = nullptr);

    void FormCreate();
    // Loads the file into the memo, cursor to the start, caption "CNC Program Viewer: " + name.
    void SetFileName(const std::string& name);
    const std::string& FileName() const { return fFileName; }
    // Shows the given lines under the given caption (the tool summary).
    void SetLines(const std::vector<std::string>& lines, const std::string& caption);
    int LineCount() const { return NumberOfLines; }
    void FindButtClick();
    void AdvMemoFindDialogFindDone();
    void Button1Click();

    TProgramMemo* RichEdit = nullptr;
    QPushButton* FindButt = nullptr;
    QPushButton* Button1 = nullptr; // "Close"
    TMemoFindDialog* AdvMemoFindDialog = nullptr;
    TNcHighlighter* Highlighter = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowLines(const std::vector<std::string>& lines);

    std::string fFileName;
    int NumberOfLines = 0;
};

// Opens a viewer of a program file without waiting, centred on `owner` and moved down and right
// by index x 20 pixels, so that several stay apart.
TProgViewer* ShowProgramViewer(QWidget* owner, const std::string& fileName, int index);
// Opens a viewer of lines under a caption without waiting, centred on `owner`.
TProgViewer* ShowTextViewer(QWidget* owner, const std::vector<std::string>& lines, const std::string& caption);
