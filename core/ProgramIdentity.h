#pragma once
// The program's own file name. It comes from argv[0] made absolute and is never resolved through
// symbolic links: the name the program was started by selects the controller family and names the
// parameter file, so a link with another name must count as that name.

#include <string>

// Sets the name once from main (tests may set it at any time; "" goes back to the default). A
// name without a folder is looked up in PATH, as the shell found it.
void SetProgramFileName(const std::string& argv0);
// The absolute file name; before SetProgramFileName, taken from the process's own command line.
std::string ProgramFileName();
// The folder of ProgramFileName, without a trailing '/'.
std::string ProgramFolder();

// True for the program file that drives the Vorn controller: the name without folder and
// extension, upper-cased, is "VANTORELLE6" ("/x/Vantorelle6.exe", "vantorelle6"). Every other
// name drives the NextMove controller.
bool IsVornProgramName(const std::string& fileName);
