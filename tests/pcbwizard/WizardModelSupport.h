#pragma once
// Helpers of the wizard model and NC writer tests: the committed board fixtures, boards from
// Gerber text, and a model prepared as the wizard's pages leave it.

#include "WizardTestSupport.h"
#include "pcbwizard/GerberWizModel.h"
#include "pcbwizard/NCProgramWriter.h"
#include "platform/ui/UiService.h"

#include <filesystem>
#include <string>

namespace wiztest {

inline std::string FixturePath(const std::string& name) {
    return (std::filesystem::path(PCBWIZARD_FIXTURES) / name).string();
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads a Gerber text as the wizard loads a file (copper and drill groups drawn).
inline bool LoadGerberText(TGWizModel& model, const std::string& text) {
    TTempDir dir;
    return model.LoadGerberFile(dir.Write("board.gbr", text));
}

// A model with every page passed: side applied, cutter path calculated, speed rows built.
inline bool PreparePages(TGWizModel& model) {
    model.ComponentSideButtClick();
    if (!model.CalculateToolPaths()) return false;
    model.BuildSpeedFeedList();
    return true;
}

// Message boxes go to a recording service for the test's lifetime.
struct TQuietUi {
    ui::TRecordingUi recorder;
    ui::TUiGuard guard{recorder};
};

} // namespace wiztest
