/*
 * Tests TmsHtmlToQt, which turns a markup dialect into Qt rich text inside a span that keeps
 * blanks, TmsHtmlToPlainText, which gives the text a reader sees, and TmsHtmlPictureNames, which
 * lists the pictures a text names. Pictures registered with RegisterHtmlPicture give the widths
 * that indents are measured against, and Qt labels draw them by name. The two tests that render
 * hold a TQtAppGuard<QApplication> for their whole length.
 */
#include "platform/html/TmsHtml.h"

#include "tests/support/QtAppGuard.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// A picture of one flat ARGB32 colour, so a drawn pixel of that colour can be matched exactly.
QImage Filled(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// The Qt text between the wrapper that keeps blanks.
std::string Inner(const std::string& html) {
    const std::string qt = TmsHtmlToQt(html);
    const std::string open = "<span style=\"white-space:pre-wrap\">";
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the wrapper.
    EXPECT_EQ(qt.rfind(open, 0), 0u) << qt;
    EXPECT_EQ(qt.substr(qt.size() - 7), "</span>") << qt;
    // Strips the opening wrapper and the 7 characters of the closing </span>.
    return qt.substr(open.size(), qt.size() - open.size() - 7);
}

// The leftmost column of the grabbed widget that holds `colour`, -1 when none does.
int LeftmostColumn(QWidget& widget, QColor colour) {
    const QImage shot = widget.grab().toImage();
    // Scans column by column from the left, so the first hit is the smallest x of any pixel in
    // that colour.
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixelColor(x, y) == colour) return x;
    return -1;
}

TEST(TmsHtml, DialectTagsBecomeQtRichText) {
    // The 16-pixel-wide picture that the indent cases measure against.
    RegisterHtmlPicture("html-test-16", Filled(16, 16, Qt::red));
    struct Case {
        const char* dialect;
        const char* qt;
    };
    // Named colours become hex. Attributes such as bgcolorto, class and props are dropped, and a
    // hint ends at its first inner quote. BLINK keeps only its text. Stray < and > and an unclosed
    // tag stay text, and a semicolon is taken out of a font name. An ind of 40 after the 16-pixel
    // picture leaves a 24-pixel spacer; an ind of 8 leaves none, since the line is already past
    // it.
    const Case cases[] = {
        {"<FONT color=\"#FF0000\" bgcolor=\"#00FF00\" face=\"Arial\" size=\"10\">x</FONT>",
         "<span style=\"color:#FF0000;background-color:#00FF00;font-family:'Arial';font-size:10pt;\">x</span>"},
        {"<font COLOR=clRed BGCOLOR='clNavy'>x</font>", "<span style=\"color:#FF0000;background-color:#000080;\">x</span>"},
        {"<B>bold</B><i>it</i>", "<b>bold</b><i>it</i>"},
        {"<IMG src=\"green\" align=\"middle\">", "<img src=\"green\" align=\"middle\">"},
        {"<ind x=\"40\">a", "<img src=\"tms-html-spacer\" width=\"40\" height=\"1\">a"},
        // The indent counts from the line's start, so the picture before it takes its width off.
        {"<IMG src=\"html-test-16\"><ind x=\"40\">a", "<img src=\"html-test-16\"><img src=\"tms-html-spacer\" "
                                                       "width=\"24\" height=\"1\">a"},
        {"<IMG src=\"html-test-16\"><ind x=\"8\">a", "<img src=\"html-test-16\">a"},
        {"<p bgcolor=\"#F5F8FA\" bgcolorto=\"#FFFFFF\">a</p>", "<p style=\"background-color:#F5F8FA;\">a</p>"},
        {"<a href=\"StepsPerMM\" hint=\"Steps \"per\" mm\" class=\"EDIT\">400</a>",
         "<a href=\"StepsPerMM\" title=\"Steps \">400</a>"},
        {"<a href=\"Dir\" hint=\"Direction\" class=\"TOGGLE\" props=\"-1|1\">1</a>",
         "<a href=\"Dir\" title=\"Direction\">1</a>"},
        {"x<BR>y<br/>z", "x<br>y<br>z"},
        {"<BLINK>kept</BLINK>", "kept"},
        {"a < b > c", "a < b > c"},
        {"<FONT face=\"Ar;ial\">x</FONT>", "<span style=\"font-family:'Arial';\">x</span>"},
        {"unclosed <FONT color=\"#000000\"", "unclosed <FONT color=\"#000000\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Inner(c.dialect), c.qt) << c.dialect;
}

TEST(TmsHtml, PlainTextIsWhatAReaderSees) {
    struct Case {
        const char* dialect;
        const char* plain;
    };
    // Entities are decoded, so &#65; and &#x42; give A and B. An unknown entity and a bare & stay
    // as written, BR and paragraph ends become line breaks, and runs of blanks are kept.
    const Case cases[] = {
        {"<IMG src=\"green\" align=\"middle\"><ind x=\"40\"><FONT  size=\"10\" face=\"Arial\"><B>board.fnc</B></FONT>",
         "board.fnc"},
        {"Mode: <FONT color=\"#FFFFFF\" bgcolor=\"#FF3010\"> Stationary </FONT>", "Mode:  Stationary "},
        {"a &amp; b &lt;c&gt; &#65;&#x42; &nbsp;&bogus; &", "a & b <c> AB  &bogus; &"},
        {"x<BR>y", "x\ny"},
        {"<p>a</p><p>b</p>", "a\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(TmsHtmlToPlainText(c.dialect), c.plain) << c.dialect;
}

TEST(TmsHtml, PictureNamesInOrder) {
    // Names come in document order whether the attribute is written SRC or src and quoted with '
    // or ".
    EXPECT_EQ(TmsHtmlPictureNames("<IMG src=\"red\"><b>x</b><img SRC='orange'>"),
              (std::vector<std::string>{"red", "orange"}));
    EXPECT_TRUE(TmsHtmlPictureNames("<ind x=\"40\">x").empty());
}

TEST(TmsHtml, QtKeepsTheTextAndItsBlanks) {
    const TQtAppGuard<QApplication> app;
    const char* texts[] = {
        "Mode: <FONT color=\"#FFFFFF\" bgcolor=\"#FF3010\" face=\"Arial\"> Stationary </FONT>",
        "<B>Feed</B>  Override 80  %",
        "Tools: T1 > T2 > ",
    };
    for (const char* text : texts) {
        QTextDocument document;
        document.setHtml(QString::fromStdString(TmsHtmlToQt(text)));
        // Qt's own reading of the converted text must give the same plain text, so runs of blanks
        // and a literal > have to survive Qt's parser.
        EXPECT_EQ(document.toPlainText().toStdString(), TmsHtmlToPlainText(text)) << text;
    }
}

TEST(TmsHtml, LabelsDrawRegisteredPicturesAndIndents) {
    const TQtAppGuard<QApplication> app;
    RegisterHtmlPicture("html-test-red", Filled(10, 10, QColor(255, 0, 0)));
    RegisterHtmlPicture("html-test-blue", Filled(10, 10, QColor(0, 0, 255)));
    QLabel label;
    label.setTextFormat(Qt::RichText);
    label.setContentsMargins(0, 0, 0, 0);
    // The indent of 60 counts from the start of the line, so the blue picture should begin about
    // 60 pixels right of where the red one begins, whatever the red one's width.
    label.setText(QString::fromStdString(TmsHtmlToQt("<IMG src=\"html-test-red\"><ind x=\"60\"><IMG src=\"html-test-blue\">")));
    label.resize(200, 30);
    const int red = LeftmostColumn(label, QColor(255, 0, 0));
    const int blue = LeftmostColumn(label, QColor(0, 0, 255));
    ASSERT_GE(red, 0) << "the registered picture was not drawn";
    ASSERT_GE(blue, 0);
    // The check allows two pixels either way.
    EXPECT_NEAR(blue - red, 60, 2);
}

} // namespace
