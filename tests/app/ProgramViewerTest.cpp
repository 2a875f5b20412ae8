/*
 * Tests the CNC program viewer window. The fixture writes a small program with CR LF line ends
 * into a temporary place and opens viewers on it through ShowProgramViewer, parented to a plain
 * owner widget. The tests check the caption, line count, gutter, read-only unwrapped text,
 * placement by index, the find dialog, and how comments and numbers are formatted. Viewers are
 * held through QPointer, so the destructor deletes only those that WA_DeleteOnClose has not
 * already removed. A last test goes through TMainForm::OpenProgViewer to show that the main window
 * makes real viewers, both from a file and from lines of text.
 */
#include "app/MemoFindDialog.h"
#include "app/ProgramViewer.h"
#include "tests/app/MainFormTestSupport.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A program with a tab, comments and numbers, CR LF line ends.
const char* const kFixture = "%\r\n(Board 1 - isolation)\r\nG90 G21\r\n\tG01 X-12.5 Y3.25 F300 (cut)\r\n"
                             "G00 Z5\r\nM30\r\n";

class ProgramViewerTest : public ::testing::Test {
protected:
    ProgramViewerTest() {
        TestApp();
        file = place.Folder() / "board.fnc";
        // Binary mode writes the CR LF pairs as they stand, so the viewer has to deal with them
        // itself rather than see the platform's line-end translation.
        std::ofstream(file, std::ios::binary) << kFixture;
    }
    // A viewer closed by its button deletes itself, and its QPointer turns null, so only the
    // viewers still alive are deleted here and none is deleted twice.
    ~ProgramViewerTest() override {
        for (QPointer<TProgViewer>& viewer : viewers)
            if (viewer) delete viewer.data();
    }
    TProgViewer* Open(int index) {
        // Each viewer gets the plain owner as its parent, and the index sets how far it is moved
        // from the first one.
        viewers.emplace_back(ShowProgramViewer(&owner, file.string(), index));
        return viewers.back();
    }
    // sendEvent delivers the press synchronously, so its effect can be checked as soon as this
    // returns. No key release is sent.
    static void Press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
    }

    TProgramPlace place;
    ui::TRecordingUi ui;
    // Declared after ui because its initialiser refers to ui, and members are built in declaration
    // order.
    ui::TUiGuard uiGuard{ui};
    fs::path file;
    QWidget owner;
    std::vector<QPointer<TProgViewer>> viewers;
};

TEST_F(ProgramViewerTest, LoadsTheFileWithCaptionLinesAndGutter) {
    owner.setGeometry(100, 100, 800, 600);
    TProgViewer* viewer = Open(0);
    EXPECT_EQ(viewer->windowTitle(), "CNC Program Viewer: board.fnc");
    EXPECT_EQ(viewer->FileName(), file.string());
    // The six lines are "%", the heading comment, G90, the tab line, G00 and M30. The final CR LF
    // opens no seventh block.
    EXPECT_EQ(viewer->LineCount(), 6);
    EXPECT_EQ(viewer->RichEdit->document()->blockCount(), 6);
    // The leading tab is kept in the text, not expanded or dropped.
    EXPECT_EQ(viewer->RichEdit->document()->findBlockByNumber(3).text(), "\tG01 X-12.5 Y3.25 F300 (cut)");
    EXPECT_EQ(viewer->RichEdit->textCursor().position(), 0);
    EXPECT_TRUE(viewer->RichEdit->isReadOnly());
    EXPECT_EQ(viewer->RichEdit->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(viewer->RichEdit->Gutter()->width(), TProgramMemo::GutterWidth);
    // The text area starts exactly one gutter width to the right of the gutter's left edge, so the
    // gutter sits flush against it.
    EXPECT_EQ(viewer->RichEdit->viewport()->x() - viewer->RichEdit->Gutter()->x(), TProgramMemo::GutterWidth);
    EXPECT_EQ(viewer->size(), QSize(TProgViewer::DefaultWidth, TProgViewer::DefaultHeight));
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(viewer->parentWidget(), &owner);
    // Line numbers are 0-based and padded to four digits: 0 gives "0001" and 41 gives "0042".
    // Index 9999 gives "10000", so the text grows past four digits rather than being cut.
    for (auto [line, text] : {std::pair{0, "0001"}, {41, "0042"}, {9998, "9999"}, {9999, "10000"}})
        EXPECT_EQ(TProgramMemo::LineNumberText(line).toStdString(), text);
    SaveScreenshot(*viewer, "program-viewer.png");
}

TEST_F(ProgramViewerTest, SeveralOpenAtOnceEachMovedByItsIndex) {
    owner.setGeometry(100, 100, 800, 600);
    TProgViewer* first = Open(0);
    TProgViewer* third = Open(2);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(third->isVisible());
    // Index 2 lies 40 pixels right and down from index 0, which is 20 pixels for each step of the
    // index.
    EXPECT_EQ(third->pos() - first->pos(), QPoint(40, 40));
    // The first is centred on its owner.
    EXPECT_LE(std::abs(first->frameGeometry().center().x() - owner.frameGeometry().center().x()), 2);
    first->Button1->click();
    // Closing with WA_DeleteOnClose only schedules the deletion; flushing DeferredDelete carries
    // it out so the QPointer is null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewers[0].isNull()); // closed and gone
    EXPECT_TRUE(third->isVisible());
}

TEST_F(ProgramViewerTest, CtrlFOpensTheFindDialogFromTheStart) {
    TProgViewer* viewer = Open(0);
    // The cursor is put at the end first, so the check below shows that opening the find dialog
    // moves it back to position 0.
    viewer->RichEdit->moveCursor(QTextCursor::End);
    Press(viewer->RichEdit, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(viewer->AdvMemoFindDialog->isVisible());
    EXPECT_EQ(viewer->RichEdit->textCursor().position(), 0);
    viewer->AdvMemoFindDialog->close();
    viewer->RichEdit->moveCursor(QTextCursor::End);
    viewer->FindButt->click();
    EXPECT_TRUE(viewer->AdvMemoFindDialog->isVisible());
    EXPECT_EQ(viewer->RichEdit->textCursor().position(), 0);
}

TEST_F(ProgramViewerTest, FindSelectsMatchesThenSaysNotFound) {
    TProgViewer* viewer = Open(0);
    TMemoFindDialog& find = *viewer->AdvMemoFindDialog;
    struct Case {
        const char* text;
        bool matchCase, wholeWord, up;
        std::vector<int> lines; // the lines of the matches, in order
    };
    const Case cases[] = {
        {"g0", false, false, false, {3, 4}},
        {"g0", true, false, false, {}},
        {"G0", false, true, false, {}},  // only inside words
        {"Z5", false, true, false, {4}},
        {"(", false, false, false, {1, 3}},
        {"G", false, false, true, {}},   // upwards from the start finds nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Earlier cases' messages are cleared so that only this case's single not-found message is
        // compared.
        ui.Clear();
        viewer->FindButtClick();
        find.FindText->setText(c.text);
        find.MatchCase->setChecked(c.matchCase);
        find.WholeWord->setChecked(c.wholeWord);
        (c.up ? find.DirectionUp : find.DirectionDown)->setChecked(true);
        for (int line : c.lines) {
            ASSERT_TRUE(find.FindNext());
            EXPECT_EQ(viewer->RichEdit->textCursor().blockNumber(), line);
            // Compared in upper case, since a search that ignores case may select text whose case
            // differs from what was typed.
            EXPECT_EQ(viewer->RichEdit->textCursor().selectedText().toUpper(), QString(c.text).toUpper());
        }
        EXPECT_FALSE(find.FindNext());
        EXPECT_EQ(ui.Messages(), std::vector<std::string>{TMemoFindDialog::NotFoundText});
        // The search is done: the next one starts from the top again.
        EXPECT_EQ(viewer->RichEdit->textCursor().position(), 0);
        EXPECT_FALSE(viewer->RichEdit->textCursor().hasSelection());
    }
}

TEST_F(ProgramViewerTest, CommentsAndNumbersAreSetOff) {
    TProgViewer* viewer = Open(0);
    // Block 3 is the line that starts with the tab.
    const QTextBlock block = viewer->RichEdit->document()->findBlockByNumber(3); // "\tG01 Y3.25 F300 (cut)"
    const QString text = block.text();
    // Looks through the layout's format ranges for one that covers the position. A position that
    // no range covers gives a default format, which is neither italic nor bold.
    const auto formatAt = [&](int position) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (position >= range.start && position < range.start + range.length) return range.format;
        return QTextCharFormat();
    };
    const int comment = static_cast<int>(text.indexOf('('));
    // Every character from the opening parenthesis to the end of the line belongs to the comment.
    for (int i = comment; i < text.size(); ++i) {
        EXPECT_TRUE(formatAt(i).fontItalic()) << i;
        EXPECT_EQ(formatAt(i).foreground().color(), QColor(0, 0, 128)) << i;
    }
    // The number keeps its minus sign inside the bold run, and the digits after the G letter are
    // bold too, while the address letter X is neither bold nor italic.
    EXPECT_EQ(formatAt(static_cast<int>(text.indexOf("-12.5"))).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatAt(static_cast<int>(text.indexOf("01"))).fontWeight(), QFont::Bold);
    EXPECT_FALSE(formatAt(static_cast<int>(text.indexOf('X'))).fontItalic());
    EXPECT_NE(formatAt(static_cast<int>(text.indexOf('X'))).fontWeight(), QFont::Bold);
    // The whole first comment line is a comment, its number included.
    const QTextBlock heading = viewer->RichEdit->document()->findBlockByNumber(1);
    for (const QTextLayout::FormatRange& range : heading.layout()->formats()) EXPECT_TRUE(range.format.fontItalic());
}

TEST_F(ProgramViewerTest, MissingFileAndTextViewer) {
    // A missing file still gives a viewer, but an empty one, and exactly one message that names
    // the file.
    TProgViewer* missing = ShowProgramViewer(&owner, (place.Folder() / "gone.fnc").string(), 0);
    viewers.emplace_back(missing);
    EXPECT_EQ(missing->LineCount(), 0);
    EXPECT_TRUE(missing->RichEdit->toPlainText().isEmpty());
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].find("gone.fnc"), std::string::npos);

    // Three lines, the last of them empty, count as three. The empty last line shows only as the
    // newline that ends the second line.
    TProgViewer* summary = ShowTextViewer(&owner, {"(board.fnc", "Tool:1 Diam:0.250", ""}, "Tool usage summary");
    viewers.emplace_back(summary);
    EXPECT_EQ(summary->windowTitle(), "Tool usage summary");
    EXPECT_EQ(summary->LineCount(), 3);
    EXPECT_EQ(summary->RichEdit->toPlainText(), "(board.fnc\nTool:1 Diam:0.250\n");
}

} // namespace

namespace {

TEST(ProgramViewerOpener, TheWindowOpensRealViewers) {
    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TRecordingControllerFactory factory;
    const auto file = place.Folder() / "board.fnc";
    std::ofstream(file, std::ios::binary) << kFixture;
    // The window is built on the recording factory, so it makes no real controller.
    TMainForm form(factory.Factory());
    // The first request opens a viewer on the file at index 1. The second has no file and opens a
    // text viewer with the given lines and caption at index 0.
    form.OpenProgViewer(&form, {file.string(), {}, {}, 1});
    form.OpenProgViewer(&form, {{}, {"(board.fnc", "Tool:1 Diam:0.250"}, "Tool usage summary", 0});
    std::vector<TProgViewer*> viewers;
    // Only direct children that are viewers are collected, and exactly two must be found.
    for (QWidget* child : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* viewer = dynamic_cast<TProgViewer*>(child)) viewers.push_back(viewer);
    ASSERT_EQ(viewers.size(), 2u);
    QStringList captions;
    for (TProgViewer* viewer : viewers) {
        EXPECT_TRUE(viewer->isVisible());
        captions << viewer->windowTitle();
    }
    // The captions are sorted so the check does not depend on the order of the window's children.
    captions.sort();
    EXPECT_EQ(captions, QStringList({"CNC Program Viewer: board.fnc", "Tool usage summary"}));
}

} // namespace
