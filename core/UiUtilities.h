#pragma once
// User-interface texts: colours and the HTML snippets of the status texts, program list, labels
// and parameter tree (in the dialect of the HTML label, list and tree controls, which keep these
// texts as they are and render them). No widgets: enabling a panel's controls and stretching
// bitmaps are in platform/widgets/WidgetUtilities.h.

#include <cstdint>
#include <string>

// A colour as 0x00BBGGRR; with the top byte 0xFF, a system colour (the low byte its index).
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;

// The colour as RGB, system colours resolved through the application's palette.
std::uint32_t ColourToRGB(TColor Colour);
// "#RRGGBB", upper-case hexadecimal.
std::string ColourToHTML(TColor Colour);

// The texts are joined as they are; nothing in them is taken as a format.
std::string HTMLColouredText(const std::string& Text, TColor TextColour, TColor BackColour);
std::string HTMLTextOnColour(const std::string& Text, TColor BackColour);
std::string HTMLImageHeading(const std::string& Text, const std::string& ImageName);
std::string ParamEditNodeText(const std::string& Name, const std::string& Hint, const std::string& Value);
// Choices separated by '|', e.g. "-1|1".
std::string ParamToggleNodeText(const std::string& Name, const std::string& Hint, const std::string& Value,
                                const std::string& Choices);

// The line SetHTMLLabelValue shows: Caption, then Value with 3 decimals (user's separator).
std::string HTMLLabelValueText(const std::string& Caption, double Value);
// Replace the text of an HTML label (any label type with SetHTMLText(std::string)) by one line.
template <typename TLabel>
void SetHTMLLabelText(TLabel& Label, const std::string& Text) {
    Label.SetHTMLText(Text);
}
template <typename TLabel>
void SetHTMLLabelValue(TLabel& Label, const std::string& Caption, double Value) {
    Label.SetHTMLText(HTMLLabelValueText(Caption, Value));
}

// The drivers' status text: guard state in white on red or green, then the emergency stop in
// white on red after "  |  " when it is set.
std::string GuardEstopStatusText(bool GuardOpen, bool Estopped);
