#pragma once
// The "System Info" dialog: the program's file and version, the operating system and the
// processor, appended to its text each time the dialog becomes active. The texts are made by plain
// functions from plain records, so they can be checked for any system.

#include "platform/system/SystemVersion.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// A file's version block: four 16-bit parts and the flags (0x20 special build, 0x02 prerelease).
struct TFileVersionInfo {
    std::uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;
    std::uint32_t Flags = 0;
};
constexpr std::uint32_t VersionFlagPrerelease = 0x02;
constexpr std::uint32_t VersionFlagSpecialBuild = 0x20;

// The name of the operating system from its version record, as the desktop system's decoder
// builds it ("Windows XP Home Premium", "Windows Vista Ultimate Edition"); "Unknown" for a
// platform of another family, "Error" at the start for a version it does not know.
std::string GetOSName(const TSystemVersion& version);
// The edition of a product type code ("Ultimate Edition" for 1); empty for a code it does not know.
std::string EditionName(std::uint32_t productType);
// "Ver: a.b.c.d", then "a " for a special build and " *BETA*" for a prerelease; empty without a
// version block.
std::string GetVersionText(const TFileVersionInfo* info);
// The version text of a file: the program's own file carries the block it was built with; any
// other file has none here.
std::string GetVersionText(const std::string& fileName);
std::string GetExeVersionText();
// The block the program was built with.
const TFileVersionInfo& ProgramVersionInfo();

// The lines one activation appends, in order.
std::vector<std::string> SystemInfoLines(const std::string& exeFile, const std::string& versionText,
                                         const TSystemVersion& version, const TProcessorInfo& processor);

class TMySystemInfo : public QDialog {
public:
    explicit TMySystemInfo(QWidget* owner = nullptr);

    // Appends the information block to InfoBox (again at every activation).
    void FormActivate();

    std::string AboutCap; // kept for callers; shown nowhere
    QLabel* Piccy = nullptr;
    QLabel* TitlePanel = nullptr;
    QPlainTextEdit* InfoBox = nullptr;
    QPushButton* Button1 = nullptr; // "OK"

protected:
    void changeEvent(QEvent* event) override;
};
