#pragma once
// operatorpassword: reads a new operator password from the first line of its input (so it appears
// in no process list or shell history) and writes the line to put under [GENERAL] in the
// parameter file: "OperatorPassword=<digest>". The password dialog records key codes, in which
// only letters (any case), digits and the space bar stand for themselves, so a password of other
// characters could never be typed there and is refused.

#include <iosfwd>
#include <string>
#include <vector>

// Returns the exit code: 0 done (or the usage printed for --help), 1 refused password, 2 wrong usage
// (one line on `err` naming the argument).
int RunOperatorPasswordTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                            std::ostream& err);
