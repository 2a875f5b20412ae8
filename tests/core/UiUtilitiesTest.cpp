/*
 * Checks the HTML snippets built by the colour and label helpers against exact expected strings,
 * so any change of spacing, case or attribute order shows up. System colours are checked both
 * without an application and with a QGuiApplication whose palette the test changes. The label
 * helpers are driven through a fake label, once for each decimal separator the user may set.
 */
#include "platform/wire/NumText.h"
#include "core/UiUtilities.h"
#include "tests/support/QtAppGuard.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

namespace {

// Stands in for a label: the helpers only need SetHTMLText, and the starting text "old" makes a
// call that changed nothing visible.
struct FakeLabel {
    void SetHTMLText(const std::string& text) { html = text; }
    std::string html = "old";
};

} // namespace

// Colour integers keep red in the low byte, then green, then blue, so 0x563412 gives #123456.
// Percent signs such as "%d" pass through unformatted, and HTMLTextOnColour always writes its text
// in black.
TEST(UiUtilities, HtmlTextsAreExact) {
    struct Case {
        std::string actual, expected;
    } cases[] = {
        {ColourToHTML(255), "#FF0000"},
        {ColourToHTML(32768), "#008000"},
        {ColourToHTML(16777215), "#FFFFFF"},
        {ColourToHTML(0x563412), "#123456"},
        {ColourToHTML(0x7F00ABCD), "#CDAB00"}, // bits above the colour are ignored
        {HTMLColouredText(" Guard Open ", clWhite, clRed),
         R"(<FONT color="#FFFFFF" bgcolor="#FF0000" face="Arial"> Guard Open </FONT>)"},
        {HTMLColouredText("100% done %d %s", clWhite, clGreen),
         R"(<FONT color="#FFFFFF" bgcolor="#008000" face="Arial">100% done %d %s</FONT>)"},
        {HTMLTextOnColour("50%", clWhite), R"(<FONT color="#000000" bgcolor="#FFFFFF" face="Arial">50%</FONT>)"},
        {HTMLImageHeading("board.fnc", "red"),
         R"(<IMG src="red" align="middle"><ind x="40"><FONT  size="10" face="Arial"><B>board.fnc</B></FONT>)"},
        {ParamEditNodeText("HomeSpeedQuick", "Fast Home search speed in mm/min", "2000.000"),
         R"(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial">HomeSpeedQuick: )"
         R"(<a href="HomeSpeedQuick" hint="Fast Home search speed in mm/min"class="EDIT">2000.000</a></FONT></p>)"},
        {ParamToggleNodeText("HomeDirectionY", "Home Direction Y (1 is positive, -1 is negative)", "-1", "-1|1"),
         R"(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial">HomeDirectionY: )"
         R"x(<a href="HomeDirectionY" hint="Home Direction Y (1 is positive, -1 is negative)")x"
         R"(class="TOGGLE" props="-1|1">-1</a></FONT></p>)"},
        {GuardEstopStatusText(false, false),
         R"(<FONT color="#FFFFFF" bgcolor="#008000" face="Arial"> Guard Closed </FONT>)"},
        {GuardEstopStatusText(true, true), R"(<FONT color="#FFFFFF" bgcolor="#FF0000" face="Arial"> Guard Open </FONT>)"
                                           "  |  "
                                           R"(<FONT color="#FFFFFF" bgcolor="#FF0000" face="Arial"> EMERGENCY STOP ! </FONT>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(UiUtilities, SystemColoursResolve) {
    // Without an application the classic colours; with one, its palette.
    EXPECT_EQ(ColourToHTML(clWindow), "#FFFFFF");
    EXPECT_EQ(ColourToHTML(clBtnFace), "#F0F0F0");
    // From here on a QGuiApplication exists, so clBtnFace is read from its Button palette entry.
    TQtAppGuard<QGuiApplication> app;
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Button, QColor(0x12, 0x34, 0x56));
    QGuiApplication::setPalette(palette);
    EXPECT_EQ(ColourToHTML(clBtnFace), "#123456");
}

// The value is written with three decimals, so -12.3456 rounds to -12.346. It is padded with
// spaces inside a Tahoma FONT tag and placed after the unchanged caption.
TEST(UiUtilities, LabelValueUsesTheUserSeparator) {
    FakeLabel label;
    for (char separator : {'.', ','}) {
        TDecimalSeparatorGuard settings(separator);
        SetHTMLLabelValue(label, "X: 5%", -12.3456);
        std::string expected = R"(X: 5%<FONT face="Tahoma" bgcolor="#F8F7F1"> -12.346 </FONT>)";
        // The expected text holds exactly one '.', the one in the number, so only the decimal
        // point is swapped for the separator under test.
        expected[expected.find('.')] = separator;
        EXPECT_EQ(label.html, expected);
    }
    // SetHTMLLabelText passes the text through untouched.
    SetHTMLLabelText(label, "plain");
    EXPECT_EQ(label.html, "plain");
}
