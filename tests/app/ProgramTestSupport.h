#pragma once
// What the program-list and table-drawing tests share: a main window on a recording controller
// with a known table, NC program files written into the test's folder, and a scripted PCB wizard.

#include "app/GerberWizardHost.h"
#include "tests/app/MainFormTestSupport.h"

#include "platform/wire/NumText.h"

#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A wizard that answers from a script and records what the host gave it.
struct TWizardScript {
    bool ok = true;                 // Execute's answer
    std::vector<std::string> lines; // CNCStrings after OK
    // What the operator changed in the pages, as StoreSettings hands it back.
    std::function<void(TParams&)> operatorSettings;
    // Recorded.
    int made = 0;
    std::string preparedFile;
    const TParams* preparedWith = nullptr;
    int executed = 0;
    int stored = 0;
};

class TScriptedGerberWizard : public IGerberWizard {
public:
    explicit TScriptedGerberWizard(TWizardScript& script) : script_(script) {}
    void PrepareHosted(const std::string& GerberFile, const TParams& Params) override {
        script_.preparedFile = GerberFile;
        script_.preparedWith = &Params;
    }
    bool Execute() override {
        ++script_.executed;
        return script_.ok;
    }
    std::vector<std::string> CNCStrings() const override { return script_.lines; }
    void StoreSettings(TParams& Params) const override {
        ++script_.stored;
        if (script_.operatorSettings) script_.operatorSettings(Params);
    }

private:
    TWizardScript& script_;
};

inline TGerberWizardFactory ScriptedWizardFactory(TWizardScript& script) {
    return [&script](QWidget*) -> std::unique_ptr<IGerberWizard> {
        ++script.made;
        return std::make_unique<TScriptedGerberWizard>(script);
    };
}

// The lines of a program that cuts the outline of a w x h rectangle from (0, 0), with its billet.
inline std::vector<std::string> RectangleProgram(double w, double h) {
    const std::string W = FloatToText(w), H = FloatToText(h);
    return {"[BILLET X" + W + " Y" + H + " Z2]",
            "G0 X0 Y0 Z5",
            "G1 Z-0.3 F600",
            "G1 X" + W + " Y0",
            "G1 X" + W + " Y" + H,
            "G1 X0 Y" + H,
            "G1 X0 Y0",
            "G0 Z5"};
}

class ProgramWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TMainForm>(factory.Factory());
        // Polls come from the tests, so the tool marker stays where a test puts it.
        form->TimerStatus->stop();
        // Travel X -10..390, Y -5..280 with the work origin at the negative corner: a usable table
        // of 400 x 285 mm, and previews at 2 pixels per millimetre.
        SetTravel(-10, 390, -5, 280);
        SetWorkOffset(-10, -5);
        form->UseBilletDef->setChecked(true);
        form->UseBitmapPreviews->setChecked(false);
    }

    void SetTravel(double xNeg, double xPos, double yNeg, double yPos) {
        Params->TravelXNegative = xNeg;
        Params->TravelXPositive = xPos;
        Params->TravelYNegative = yNeg;
        Params->TravelYPositive = yPos;
    }
    static void SetWorkOffset(double x, double y) {
        WorkOffset = {x, y, 0};
        ApplyWorkOffset();
    }

    std::string Write(const std::string& name, const std::vector<std::string>& lines) const {
        const std::filesystem::path path = place.Folder() / name;
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : lines) out << line << "\r\n";
        return path.string();
    }
    // Adds the files through the scripted file dialog, as "Add CNC File(s)" does.
    void Add(const std::vector<std::string>& files) {
        ui.QueueFileNames(files);
        form->AddCncFiles();
    }
    std::string AddRectangle(const std::string& name, double w, double h) {
        const std::string file = Write(name, RectangleProgram(w, h));
        Add({file});
        return file;
    }

    int Count() const { return static_cast<int>(form->ProgramList.size()); }
    TProgram& Program(int i) const { return *form->ProgramList[static_cast<size_t>(i)]; }
    int IndexOfName(const std::string& shortName) const {
        for (int i = 0; i < Count(); ++i)
            if (Program(i).ShortFileName() == shortName) return i;
        return -1;
    }
    void SelectOnly(std::initializer_list<int> rows) const {
        form->ProgramListBox->clearSelection();
        for (const int row : rows) form->ProgramListBox->item(row)->setSelected(true);
        if (rows.size() > 0) form->ProgramListBox->setCurrentRow(*rows.begin(), QItemSelectionModel::NoUpdate);
    }
    // The current program, its moves and its index belong together, or there is none.
    void ExpectCurrentConsistent() const {
        if (!form->AProgram) {
            EXPECT_EQ(form->AMoveList, nullptr);
            return;
        }
        ASSERT_GE(form->ProgramIndex, 0);
        ASSERT_LT(form->ProgramIndex, Count());
        EXPECT_EQ(form->ProgramList[static_cast<size_t>(form->ProgramIndex)].get(), form->AProgram);
        EXPECT_EQ(form->AMoveList, &form->AProgram->MoveList());
    }

    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TRecordingControllerFactory factory;
    std::unique_ptr<TMainForm> form;
};
