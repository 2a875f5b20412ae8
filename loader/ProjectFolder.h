#pragma once
// Files of a project's folder. Projects are often written on Windows, where letter case does not
// tell files apart, so a file named by a project is looked for under its exact name first and then
// under the same name in any letter case.

#include <string>

// The file of that path, or a file of the same folder whose name differs only in letter case (the
// first in byte order when there are several). `found` is the path to use; it is `path` itself when
// nothing was found, so that errors name the file as the project names it.
bool FindFileIgnoringCase(const std::string& path, std::string& found);

// The file name of a project program: the name itself for a type 11 name ending in ".hmi" or a
// type 3 name ending in ".cam" (case ignored); otherwise the name with the type's extension, either
// appended after a point (appendExtension) or in place of the name's own extension.
std::string GetProgramFileName(const std::string& name, int type, bool appendExtension);

// The program's file in the folder, found as above; `path` as FindFileIgnoringCase gives it.
bool FindProgramFile(const std::string& folder, const std::string& name, int type, bool appendExtension,
                     std::string& path);

// The companion data file of an XML project, found as above.
bool FindProjectDataFile(const std::string& projectPath, std::string& path);
