#pragma once
// Whether anyone but this user and root can change what a path names: before a file decides what
// code runs (a registry naming a library to load) or how the machine moves (the parameter file),
// every step of the way to it must be ours. The folders the programs make for themselves are ours
// alone from the start.

#include <string>

namespace fileio {

// True when only this user (the effective one) and root can change the file at `path`: the file,
// every folder on the way from the root folder and every link followed belong to one of them, and
// no one else may write them. A folder others may write passes only with the sticky bit set, as
// then they cannot rename or remove the entries of ours in it. Otherwise false, with `why` naming
// the first step that fails ("/tmp/quendal belongs to user 1000", "/srv/reg.ini can be written by
// others", or why a step could not be examined).
bool OnlyOwnerCanChange(const std::string& path, std::string& why);

// Makes `folder` and every folder missing on its way, each for this user alone (0700, whatever the
// umask); folders that exist stay as they are. False when `folder` is not a folder afterwards, with
// `why` saying why ("Permission denied", "Not a directory").
bool MakePrivateFolders(const std::string& folder, std::string& why);

} // namespace fileio
