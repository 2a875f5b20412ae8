/*
 * Shows program or summary text in a top-level window that deletes itself when closed. TProgViewer
 * holds a TProgramMemo, a read-only QPlainTextEdit whose left viewport margin is covered by a
 * TGutter child. The gutter forwards its painting to the memo because QPlainTextEdit's block
 * geometry calls are protected. A TNcHighlighter works on the memo's document, and the find dialog
 * searches the memo. ShowProgramViewer and ShowTextViewer build a viewer, fill it through
 * SetFileName or SetLines, place it and show it without waiting.
 */
#include "app/ProgramViewer.h"

#include "app/MemoFindDialog.h"
#include "core/ParserQuick.h"
#include "platform/ui/UiService.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

const char* const kCaption = "CNC Program Viewer:";
constexpr int kCascadeStep = 20;

class TGutter : public QWidget {
public:
    explicit TGutter(TProgramMemo* memo) : QWidget(memo), memo_(memo) {}

protected:
    void paintEvent(QPaintEvent* event) override { memo_->PaintGutter(event); }

private:
    TProgramMemo* memo_;
};

QFont ProgramFont() {
    QFont font;
    // Several families are tried in turn, with the monospace hint as a further fallback, so the
    // columns of NC words line up.
    font.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono"});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

// Centred on the owner (or the screen), then moved down and right by `index` steps.
void PlaceOver(QWidget& window, const QWidget* owner, int index) {
    QRect area;
    if (owner) area = owner->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    QRect frame(QPoint(0, 0), window.size());
    frame.moveCenter(area.center());
    // Each index step moves the window 20 pixels right and down from the centred place, so index 2
    // gives 40,40.
    window.move(frame.topLeft() + QPoint(index * kCascadeStep, index * kCascadeStep));
}

} // namespace

// ---- Highlighting ----

TNcHighlighter::TNcHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

QTextCharFormat TNcHighlighter::CommentFormat() {
    QTextCharFormat format;
    format.setForeground(QColor(0, 0, 128)); // navy
    format.setFontItalic(true);
    // The program font is bold, so the comment format sets the weight back to normal.
    format.setFontWeight(QFont::Normal);
    return format;
}

QTextCharFormat TNcHighlighter::NumberFormat() {
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    return format;
}

void TNcHighlighter::highlightBlock(const QString& text) {
    // Matches signed integers and decimals such as "-12.5", "3." and ".5"; in "X10" only "10" is
    // made bold.
    static const QRegularExpression number(R"([-+]?(?:\d+\.?\d*|\.\d+))");
    const qsizetype comment = text.indexOf('(');
    // Numbers are searched for only before the first "(", so digits inside a comment get only the
    // comment format.
    const qsizetype end = comment < 0 ? text.size() : comment;
    for (auto it = number.globalMatch(text.left(end)); it.hasNext();) {
        const auto match = it.next();
        setFormat(static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength()), NumberFormat());
    }
    if (comment >= 0) setFormat(static_cast<int>(comment), static_cast<int>(text.size() - comment), CommentFormat());
}

// ---- The memo and its gutter ----

TProgramMemo::TProgramMemo(QWidget* parent) : QPlainTextEdit(parent), gutter_(new TGutter(this)) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(ProgramFont());
    setTabStopDistance(4 * fontMetrics().horizontalAdvance(' '));
    setViewportMargins(GutterWidth, 0, 0, 0);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        // A scroll (dy non-zero) moves the gutter's pixels along with the text. Any other update
        // repaints only the strip of the gutter beside the changed rectangle.
        if (dy) gutter_->scroll(0, dy);
        else gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    });
}

QString TProgramMemo::LineNumberText(int line) { return QString::asprintf("%04d", line + 1); }

void TProgramMemo::resizeEvent(QResizeEvent* event) {
    // The base handler runs first so that contentsRect already has the new size when the gutter is
    // laid over the left margin.
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    gutter_->setGeometry(QRect(area.left(), area.top(), GutterWidth, area.height()));
}

void TProgramMemo::PaintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), QColor(236, 236, 236));
    painter.setPen(QColor(200, 200, 200));
    painter.drawLine(GutterWidth - 1, event->rect().top(), GutterWidth - 1, event->rect().bottom());
    painter.setFont(font());
    painter.setPen(QColor(110, 110, 110));
    QTextBlock block = firstVisibleBlock();
    // Blocks are walked from the first visible one, with top as its position in viewport
    // coordinates, until they pass the bottom of the damaged rectangle. Only blocks that are
    // visible and reach into that rectangle get a number, right-aligned 6 pixels short of the
    // separator line.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        if (block.isVisible() && top + height >= event->rect().top())
            painter.drawText(0, top, GutterWidth - 6, fontMetrics().height(), Qt::AlignRight,
                             LineNumberText(block.blockNumber()));
        block = block.next();
        top += height;
    }
}

// ---- The viewer ----

TProgViewer::TProgViewer(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("ProgViewer");
    // With WA_DeleteOnClose the viewer is destroyed when it closes, so a pointer returned by the
    // Show functions must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCaption);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    RichEdit = new TProgramMemo(this);
    RichEdit->setObjectName("RichEdit");
    RichEdit->setAccessibleName("Program text");
    Highlighter = new TNcHighlighter(RichEdit->document());
    layout->addWidget(RichEdit, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    FindButt = new QPushButton("Find", this);
    FindButt->setObjectName("FindButt");
    Button1 = new QPushButton("Close", this);
    Button1->setObjectName("Button1");
    buttons->addWidget(FindButt);
    buttons->addWidget(Button1);
    layout->addLayout(buttons);

    AdvMemoFindDialog = new TMemoFindDialog(RichEdit, this);
    AdvMemoFindDialog->OnFindDone = [this] { AdvMemoFindDialogFindDone(); };

    connect(FindButt, &QPushButton::clicked, this, [this] { FindButtClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // The form sees keys before its controls.
    installEventFilter(this);
    // Key presses go to whichever of these widgets has focus. Each one passes through eventFilter,
    // so Ctrl+F opens the find dialog from anywhere in the window.
    for (QWidget* child : {static_cast<QWidget*>(RichEdit), RichEdit->viewport(), static_cast<QWidget*>(FindButt),
                           static_cast<QWidget*>(Button1)})
        child->installEventFilter(this);

    resize(DefaultWidth, DefaultHeight);
    FormCreate();
}

void TProgViewer::FormCreate() { fFileName.clear(); }

void TProgViewer::ShowLines(const std::vector<std::string>& lines) {
    RichEdit->clear();
    QString text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines are joined with a newline between them and none at the end, so the memo has one
        // block per line. An empty list still leaves one empty block while NumberOfLines is 0.
        if (i > 0) text += '\n';
        // Program files are Latin-1 bytes.
        text += QString::fromLatin1(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
    }
    RichEdit->setPlainText(text);
    NumberOfLines = static_cast<int>(lines.size());
    RichEdit->moveCursor(QTextCursor::Start);
}

void TProgViewer::SetFileName(const std::string& name) {
    fFileName = name;
    std::vector<std::string> lines;
    // A file that cannot be read is reported. Whatever LoadTextLines left in lines is still shown,
    // and the caption is still set.
    if (!LoadTextLines(name, lines))
        ui::Ui().MessageBox("Cannot read the program file " + name, kCaption, ui::TMsgButtons::Ok,
                            ui::TMsgIcon::Warning);
    ShowLines(lines);
    setWindowTitle(QString(kCaption) + " " + QFileInfo(QString::fromStdString(name)).fileName());
}

void TProgViewer::SetLines(const std::vector<std::string>& lines, const std::string& caption) {
    ShowLines(lines);
    setWindowTitle(QString::fromStdString(caption));
}

void TProgViewer::FindButtClick() {
    // Each search starts from the top, and AdvMemoFindDialogFindDone puts the cursor back there
    // when the search is done.
    RichEdit->moveCursor(QTextCursor::Start);
    AdvMemoFindDialog->Execute();
}

void TProgViewer::AdvMemoFindDialogFindDone() { RichEdit->moveCursor(QTextCursor::Start); }

void TProgViewer::Button1Click() { close(); }

bool TProgViewer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must be Control alone, so Ctrl+Shift+F is passed on. Returning true keeps
        // the focused widget from also handling the key.
        if (key->key() == Qt::Key_F && key->modifiers() == Qt::ControlModifier) {
            FindButtClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TProgViewer* ShowProgramViewer(QWidget* owner, const std::string& fileName, int index) {
    // The viewer is a child window of owner, so it is deleted with the owner as well as when it is
    // closed.
    auto* viewer = new TProgViewer(owner);
    viewer->SetFileName(fileName);
    PlaceOver(*viewer, owner, index);
    viewer->show();
    return viewer;
}

TProgViewer* ShowTextViewer(QWidget* owner, const std::vector<std::string>& lines, const std::string& caption) {
    auto* viewer = new TProgViewer(owner);
    viewer->SetLines(lines, caption);
    PlaceOver(*viewer, owner, 0);
    viewer->show();
    return viewer;
}
