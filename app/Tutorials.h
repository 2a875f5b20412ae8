#pragma once
// The tutorials of the Help menu: every .CHM, .AVI and .PDF file below the "Tutorials" folder of
// the program folder. Widget-free; the menu itself is built by the main window.

#include <string>
#include <vector>

// The tutorials folder beside the program: the folder of `programFileIni` followed by "Tutorials".
std::string TutorialFolder(const std::string& programFileIni);

// Adds every tutorial file below `folder` to `list` (as folder + "/" + name). Only a plain
// folder is searched: a real directory (never a symbolic link, so a link loop cannot trap the
// walk), writable by its owner and not hidden. Any other entry, a folder of another kind included,
// counts as a file and is listed when its upper-cased extension is ".CHM", ".AVI" or ".PDF".
void FindTutorialFiles(std::vector<std::string>& list, const std::string& folder);

// Sorts by full path without regard to case (ties by case, so the order is always the same).
void SortTutorialList(std::vector<std::string>& list);

// The menu caption of a tutorial: its file name without folder and extension.
std::string TutorialCaption(const std::string& path);
// The upper-cased extension with its point (".AVI"); empty without one.
std::string UpperExtension(const std::string& path);
// The player of an .AVI tutorial: "DazOdav.exe" in the tutorial's own folder.
std::string TutorialPlayer(const std::string& path);
