#pragma once
// The small HTML dialect of the program's list items, labels, status bar and parameter rows, and
// its translation into Qt rich text. The dialect knows
//   <FONT color= bgcolor= face= size=>   colours as "#RRGGBB" or colour names ("clRed"), size in points
//   <B> <I> <U> <S>                      as in HTML
//   <IMG src="name" align="middle">      a picture registered under that name
//   <ind x="40">                         continue the line 40 pixels from its start
//   <P bgcolor= bgcolorto=>              a block on a background (the gradient's end is ignored)
//   <A href= hint= class= props=>        a link; the hint becomes its title
//   <BR>                                 a line break
// Tag and attribute names ignore case. Unknown tags are dropped and their text kept. Blanks are
// kept as written, as the dialect's own renderer does (" Stationary " keeps its margins).

#include <QImage>

#include <string>
#include <vector>

// Qt rich text for a QLabel, a list delegate or a QTextDocument. Pictures resolve through the
// resources registered below.
std::string TmsHtmlToQt(const std::string& html);
// The text a reader sees: tags removed, entities decoded, <BR> as a line break.
std::string TmsHtmlToPlainText(const std::string& html);
// The names of the pictures, in order of appearance.
std::vector<std::string> TmsHtmlPictureNames(const std::string& html);

// Makes `image` available as <IMG src="name"> to every rich text of the application (replacing an
// earlier picture of that name). Pictures have to be registered on the GUI thread.
void RegisterHtmlPicture(const std::string& name, const QImage& image);
// The registered picture, or a null image.
QImage HtmlPicture(const std::string& name);
