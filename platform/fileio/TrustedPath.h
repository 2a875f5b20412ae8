#pragma once
// Whether anyone but this user and root can change what a path names: before a file decides what
// code runs (a registry naming a library to load) or how the machine moves (the parameter file),
// every step of the way to it must be ours. The folders the programs make for themselves are ours
// alone from the start.

#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace fileio {

// True when only this user (the effective one) and root can change the file at `path`: the file,
// every folder on the way from the root folder and every link followed belong to one of them, and
// no one else may write them. A folder others may write passes only with the sticky bit set, as
// then they cannot rename or remove the entries of ours in it; a step its group may write passes
// when that group is this user's own private group (PrivateGroupOf). Every link followed must be
// one this user may follow there (MayFollowLink). Otherwise false, with `why` naming the first
// step that fails ("/tmp/quendal belongs to user 1000", "/srv/reg.ini can be written by others",
// or why a step could not be examined).
bool OnlyOwnerCanChange(const std::string& path, std::string& why);

// Whether this user (the effective one) may follow the link `link` (`linkInfo`, its own lstat) that
// lies in the folder `folder` (`folderInfo`). Never a link of another user, root's excepted; and in
// a folder that everyone may write and that has the sticky bit (/tmp), only a link of this user or
// of the folder's owner, as the kernel's protected-links setting rules, whether that setting is on
// or not. Otherwise false, with `why` naming the link and its owner ("the link /tmp/p/out.nc
// belongs to user 65534").
bool MayFollowLink(const std::string& link, const struct stat& linkInfo, const std::string& folder,
                   const struct stat& folderInfo, std::string& why);

// Whether `gid` is the private group of the user `uid`, as systems with the umask 002 give every
// user: the group bears the user's name, lists no member and is no other user's primary group. Its
// members being that user alone, a folder or file it may write is as good as the user's own.
bool PrivateGroupOf(gid_t gid, uid_t uid);

// Appends the steps of `path` (its names between slashes) last first, for a walk that pops them in
// order; "a//b/" gives "b", "a".
void PushPathSteps(const std::string& path, std::vector<std::string>& steps);

// Makes `folder` and every folder missing on its way, each for this user alone (0700, whatever the
// umask); folders that exist stay as they are. False when `folder` is not a folder afterwards, with
// `why` saying why ("Permission denied", "Not a directory").
bool MakePrivateFolders(const std::string& folder, std::string& why);

} // namespace fileio
