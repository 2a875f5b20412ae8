#pragma once
// gerber2nc: runs the wizard's model on a Gerber file (and optionally its drill file) with the
// settings of a freshly opened wizard and writes the NC program, so that boards can be processed
// and compared without the window. Options change single settings; see Gerber2ncUsage().

#include <iosfwd>
#include <string>
#include <vector>

// Exit codes: 0 written, 1 a file could not be read or written, a setting was refused or the
// board's copper is not complete (used aperture macros, statements that move or repeat copper, a
// drawing that stopped part-way, a file without M02): no program is written then; 2 bad command
// line (an unknown option, a missing or bad value, a wrong number of files, an output that is one
// of the input files). Messages and warnings go to Err, each naming its file or argument and the
// cause, on one line; the usage text (--help, status 0) to Out, and so does the closing summary
// ("<output>: <n> lines") unless the program itself went to a device or pipe (-o /dev/stdout),
// when it goes to Err.
int RunGerber2nc(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
std::string Gerber2ncUsage();
