#pragma once
// Writes the wizard's NC program: a commented header with the tool definitions and the board
// size, the isolation cut with its extra passes, spot drilling of every hole with the track
// cutter, and drilling of the checked groups, each section with its tool change and spindle start.
// Numbers are always written with '.', whatever the user's decimal separator, so the file is
// G-code for any reader. Files are saved with CR LF line ends.

#include "pcbwizard/GerberWizModel.h"

#include <functional>
#include <string>
#include <vector>

inline constexpr const char* NCTitleLine = "(Quendal Gerber to NC Wizard ";
inline constexpr const char* NCRuleLine = "(---------------------------";
inline constexpr const char* NCIsolationWarningLine = "(Possible track isolation problem - inspect board closely !";

// "[TOOLDEF T0101 D0.2500": the tool number twice with at least two digits, then the diameter.
std::string ToolDefLine(int Tool, double Diameter);

class TNCProgramWriter {
public:
    explicit TNCProgramWriter(const TGWizModel& Model);

    // Writes the program into CNCStrings and, with a file name, saves it. False, with the reason
    // in ErrorText, when there is no board, its copper is incomplete or a setting cannot make a
    // sound program (CNCStrings then keeps the last program), or the file cannot be written
    // ("Save failed - <file>: <why>").
    bool CreateCNCProgram(const std::string& FileName);
    // Writes the program straight into a file, as SaveCNCStrings would, without keeping its
    // lines: CNCStrings is left empty and LineCount tells how many were written. For programs
    // that only go to a file (a large board has a million lines).
    bool WriteCNCProgram(const std::string& FileName);
    void OutputToolChange(int Tool);
    void OutputCutterPath();
    void OutputSpotDrilling();
    void OutputDrillGroups();

    std::string GetToolFeed(int Tool) const;
    std::string GetToolFeedFromEnd(int Tool) const;
    std::string GetToolSpeed(int Tool) const;

    // Empty when the board and the settings make a sound program, else the first fault found.
    std::string CheckSettings() const;
    // CNCStrings into a file, every line ended by CR LF. An existing file is replaced only once
    // the new one is complete.
    bool SaveCNCStrings(const std::string& FileName);

    std::vector<std::string> CNCStrings;
    // Lines of the last program written (also when they went straight to a file).
    size_t LineCount = 0;
    int LastCNCTool = 0;
    std::string ErrorText;
    // Date and time of the header comments; the local clock unless replaced (tests).
    std::function<void(std::string& Date, std::string& Time)> DateTimeText;

private:
    // Where the lines go: CNCStrings, or a file through a buffer.
    class TFileLines;
    void Add(std::string Line);
    void Generate();
    // Lines the cutter path, spot drilling and drilling will add.
    size_t BodyLines() const;
    std::string XY(double X, double Y) const;

    TFileLines* file_ = nullptr;

    const TGWizModel& model_;
    const TGWizSettings& settings_;
};
