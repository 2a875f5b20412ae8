/*
 * Finds and names the Help menu's tutorial files with plain string and QDir work. TutorialFolder
 * locates the folder, FindTutorialFiles walks it recursively into a list, and SortTutorialList
 * orders that list. TutorialCaption, UpperExtension and TutorialPlayer derive each entry's
 * caption, type and player from its path.
 */
#include "app/Tutorials.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string NameOf(const std::string& path) {
    // Only '/' separates folders; a path without one is its own name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the walk enters: a folder with nothing but the directory attribute, as the listing maps it.
bool IsPlainFolder(const QFileInfo& entry) {
    return entry.isDir() && !entry.isSymLink() && entry.permission(QFileDevice::WriteOwner) &&
           !entry.fileName().startsWith('.');
}

} // namespace

std::string TutorialFolder(const std::string& programFileIni) {
    // Without a slash, npos + 1 wraps to 0 and the folder is empty, hence "./";
    // "/opt/app/prog.ini" gives "/opt/app/Tutorials".
    std::string folder = programFileIni.substr(0, programFileIni.find_last_of('/') + 1);
    if (folder.empty()) folder = "./";
    return folder + "Tutorials";
}

std::string UpperExtension(const std::string& path) {
    // The dot is searched in the name alone, so "v1.2/readme" has no extension, while "Intro.avi"
    // gives ".AVI".
    const std::string name = NameOf(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return std::string();
    std::string extension = name.substr(dot);
    // Only ASCII letters change case.
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return extension;
}

void FindTutorialFiles(std::vector<std::string>& list, const std::string& folder) {
    const QDir dir(Q(folder));
    // Hidden and system entries are listed too, so a hidden file can still be a tutorial; each
    // folder's entries come sorted by name.
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const std::string path = folder + "/" + entry.fileName().toStdString();
        if (IsPlainFolder(entry)) {
            FindTutorialFiles(list, path);
            continue;
        }
        const std::string extension = UpperExtension(path);
        if (extension == ".CHM" || extension == ".AVI" || extension == ".PDF") list.push_back(path);
    }
}

void SortTutorialList(std::vector<std::string>& list) {
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        const int folded = QString::compare(Q(a), Q(b), Qt::CaseInsensitive);
        // Case-insensitive order first; strings equal but for case fall back to byte order, so the
        // comparison stays strict.
        return folded != 0 ? folded < 0 : a < b;
    });
}

std::string TutorialCaption(const std::string& path) {
    const std::string name = NameOf(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string TutorialPlayer(const std::string& path) {
    // The same npos wrap as TutorialFolder: a path without a slash gives "DazOdav.exe" alone.
    return path.substr(0, path.find_last_of('/') + 1) + "DazOdav.exe";
}
