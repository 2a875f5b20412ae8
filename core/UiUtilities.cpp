/*
 * Builds the HTML snippets of the status texts, labels and parameter tree, and turns colours into
 * bytes of red, green and blue. A TColor whose top byte is not 0xFF is taken as it stands; a
 * system colour is looked up by its low byte in a fixed table, following the application's palette
 * where the entry names a role. ColourToHTML feeds every coloured snippet, so the byte order of
 * ColourToRGB's result decides the "#RRGGBB" text.
 */
#include "core/UiUtilities.h"

#include "platform/wire/NumText.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

struct TSystemColour {
    int index;
    int role; // QPalette::ColorRole, or -1 when the palette has no match
    std::uint32_t rgb; // 0xRRGGBB when there is no application palette
};

// The classic system colours; those with a palette role follow the application's palette.
constexpr TSystemColour SystemColours[] = {
    {0, -1, 0xC8C8C8},                         {1, -1, 0x000000},
    {2, -1, 0x99B4D1},                         {3, -1, 0xBFCDDB},
    {4, QPalette::Window, 0xF0F0F0},           {5, QPalette::Base, 0xFFFFFF},
    {6, -1, 0x646464},                         {7, QPalette::WindowText, 0x000000},
    {8, QPalette::Text, 0x000000},             {9, -1, 0x000000},
    {10, -1, 0xB4B4B4},                        {11, -1, 0xF4F7FC},
    {12, -1, 0xABABAB},                        {13, QPalette::Highlight, 0x3399FF},
    {14, QPalette::HighlightedText, 0xFFFFFF}, {15, QPalette::Button, 0xF0F0F0},
    {16, QPalette::Dark, 0xA0A0A0},            {17, QPalette::PlaceholderText, 0x6D6D6D},
    {18, QPalette::ButtonText, 0x000000},      {19, -1, 0x434E54},
    {20, QPalette::Light, 0xFFFFFF},           {21, QPalette::Shadow, 0x696969},
    {22, QPalette::Midlight, 0xE3E3E3},        {23, QPalette::ToolTipText, 0x000000},
    {24, QPalette::ToolTipBase, 0xFFFFE1},
};

// Swaps the outer bytes, turning 0xRRGGBB into the 0x00BBGGRR order that TColor values use, with
// red in the low byte.
std::uint32_t FromRRGGBB(std::uint32_t rgb) {
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

std::string Hex2(unsigned value) {
    const char* digits = "0123456789ABCDEF";
    // Only the low 8 bits count: 0x1A5 gives "A5".
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string ParamNodeText(const std::string& Name, const std::string& Hint, const std::string& Value,
                          const std::string& classPiece) {
    // classPiece carries the anchor's remaining attributes and the '>' that closes its opening
    // tag, so Value becomes the link text.
    return "<p bgcolor=\"#F5F8FA\" bgcolorto=\"#FFFFFF\"><FONT size=\"10\" face=\"Arial\">" + Name + ": " +
           "<a href=\"" + Name + "\" " + "hint=\"" + Hint + "\"" + classPiece + Value + "</a>" + "</FONT></p>";
}

} // namespace

std::uint32_t ColourToRGB(TColor Colour) {
    const auto value = static_cast<std::uint32_t>(Colour);
    // Not a system colour: the low three bytes are returned in their 0x00BBGGRR order, red lowest.
    if ((value & 0xFF000000u) != 0xFF000000u) return value & 0xFFFFFF;
    const int index = static_cast<int>(value & 0xFF);
    for (const auto& entry : SystemColours) {
        if (entry.index != index) continue;
        // The palette is read only when a GUI application exists; otherwise, and for entries
        // without a role, the table's colour is used.
        if (entry.role >= 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            const QColor colour = QGuiApplication::palette().color(static_cast<QPalette::ColorRole>(entry.role));
            // QColor::rgb() is 0xAARRGGBB, so alpha is masked off before the bytes are swapped.
            return FromRRGGBB(colour.rgb() & 0xFFFFFF);
        }
        return FromRRGGBB(entry.rgb);
    }
    // A system index missing from the table gives black.
    return 0;
}

std::string ColourToHTML(TColor Colour) {
    const std::uint32_t rgb = ColourToRGB(Colour);
    // Red lies in the low byte, so it is written first: clRed, 0x0000FF, gives "#FF0000".
    return "#" + Hex2(rgb & 0xFF) + Hex2((rgb >> 8) & 0xFF) + Hex2((rgb >> 16) & 0xFF);
}

std::string HTMLColouredText(const std::string& Text, TColor TextColour, TColor BackColour) {
    return "<FONT color=\"" + ColourToHTML(TextColour) + "\" bgcolor=\"" + ColourToHTML(BackColour) +
           "\" face=\"Arial\">" + Text + "</FONT>";
}

std::string HTMLTextOnColour(const std::string& Text, TColor BackColour) {
    return "<FONT color=\"#000000\" bgcolor=\"" + ColourToHTML(BackColour) + "\" face=\"Arial\">" + Text + "</FONT>";
}

std::string HTMLImageHeading(const std::string& Text, const std::string& ImageName) {
    return "<IMG src=\"" + ImageName + "\" align=\"middle\"><ind x=\"40\"><FONT  size=\"10\" face=\"Arial\"><B>" +
           Text + "</B></FONT>";
}

std::string ParamEditNodeText(const std::string& Name, const std::string& Hint, const std::string& Value) {
    return ParamNodeText(Name, Hint, Value, "class=\"EDIT\">");
}

std::string ParamToggleNodeText(const std::string& Name, const std::string& Hint, const std::string& Value,
                                const std::string& Choices) {
    return ParamNodeText(Name, Hint, Value, "class=\"TOGGLE\" props=\"" + Choices + "\">");
}

std::string HTMLLabelValueText(const std::string& Caption, double Value) {
    std::string number = FloatToFixed(Value, 3, FormatSettings().DecimalSeparator);
    // Only texts shorter than four characters are padded, on the right; longer ones stay whole.
    if (number.size() < 4) number.resize(4, ' '); // width 4, left-aligned
    return Caption + "<FONT face=\"Tahoma\" bgcolor=\"#F8F7F1\"> " + number + " </FONT>";
}

std::string GuardEstopStatusText(bool GuardOpen, bool Estopped) {
    std::string text = GuardOpen ? HTMLColouredText(" Guard Open ", clWhite, clRed)
                                 : HTMLColouredText(" Guard Closed ", clWhite, clGreen);
    if (Estopped) text += "  |  " + HTMLColouredText(" EMERGENCY STOP ! ", clWhite, clRed);
    return text;
}
