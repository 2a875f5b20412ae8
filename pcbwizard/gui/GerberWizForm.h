#pragma once
// The "PCB Manufacture Wizard": seven pages from a Gerber file to an NC program, beside a 3D view
// of the board. The pages are bound to the wizard's model (TGWizModel), which does the work; the
// long steps (reading a board, drawing it again for "Auto Drill", calculating the cutter paths)
// run on a worker thread while the pages are disabled and the progress bar moves.
//
// It runs on its own (from the Gerber page, saving programs to files) or hosted by the operator
// program ("Ostrevane"): the host writes the settings through the properties below, gives it the
// Gerber file, shows it modally on the board page and reads CNCStrings and the settings back when
// it ends with OK.
//
// Files: GerberWizForm.cpp (creation, navigation, host properties), GerberWizPages.cpp (the
// pages' controls), GerberWizWork.cpp (reading, calculating, drills, speeds, output).

#include "pcbwizard/GerberWizModel.h"
#include "pcbwizard/gui/PreviewScene.h"
#include "pcbwizard/gui/WizardJob.h"

#include <QDialog>

#include <functional>

#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class TWizardPreview;

// Texts of the window.
inline constexpr const char* WizardCaption = "PCB Manufacture Wizard";
inline constexpr const char* NextCaption = "Next >";
inline constexpr const char* PrevCaption = "< Prev";
inline constexpr const char* CalculateCaption = "Calculate...";
inline constexpr const char* GerberFilter = "Gerber Files (*.gb?)|*.gb*";
inline constexpr const char* DrillFilter = "NC Drill Files (*.dr?)|*.dr*";
inline constexpr const char* FncFilter = "FNC Files (*.fnc)|*.fnc|All Files (*.*)|*.*";

class TGWizForm : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int MaxSpeed READ MaxSpeed WRITE SetMaxSpeed)
    Q_PROPERTY(int MaxFeed READ MaxFeed WRITE SetMaxFeed)
    Q_PROPERTY(double LastDepth READ LastDepth WRITE SetLastDepth)
    Q_PROPERTY(double LastRetract READ LastRetract WRITE SetLastRetract)
    Q_PROPERTY(double LastDiam READ LastDiam WRITE SetLastDiam)
    Q_PROPERTY(double BilletSizeX READ BilletSizeX WRITE SetBilletSizeX)
    Q_PROPERTY(double BilletSizeY READ BilletSizeY WRITE SetBilletSizeY)
    Q_PROPERTY(int LastCutter READ LastCutter WRITE SetLastCutter)
    Q_PROPERTY(int LastPilotDrill READ LastPilotDrill WRITE SetLastPilotDrill)
    Q_PROPERTY(bool PilotOnlyMode READ PilotOnlyMode WRITE SetPilotOnlyMode)
    Q_PROPERTY(bool CutCCW READ CutCCW WRITE SetCutCCW)

public:
    enum TPage { LoadGerberTab, SetupBilletTab, SelectSideTab, CutterTab, DrillsTab, SpeedFeedTab, CNCOutTab, PageCount };

    explicit TGWizForm(QWidget* Owner = nullptr);
    ~TGWizForm() override;

    // Host interface.
    TUnits Units() const { return FUnits; }
    void SetUnits(TUnits) {} // the wizard works in millimetres
    int MaxSpeed() const { return FMaxSpeed; }
    void SetMaxSpeed(int Value);
    int MaxFeed() const { return FMaxFeed; }
    void SetMaxFeed(int Value);
    double LastDepth() const;
    void SetLastDepth(double Value);
    double LastRetract() const;
    void SetLastRetract(double Value);
    double LastDiam() const;
    void SetLastDiam(double Value);
    double BilletSizeX() const { return model_.Settings.BilletX; }
    void SetBilletSizeX(double Value);
    double BilletSizeY() const { return model_.Settings.BilletY; }
    void SetBilletSizeY(double Value);
    int LastCutter() const;
    void SetLastCutter(int Value);
    int LastPilotDrill() const;
    void SetLastPilotDrill(int Value);
    bool PilotOnlyMode() const;
    void SetPilotOnlyMode(bool Value);
    bool CutCCW() const;
    void SetCutCCW(bool Value);

    // Read: the Gerber file last loaded. Written before showing: the file loaded once shown.
    std::string GerberFile;
    bool Ostrevane = false;  // hosted by the operator program
    bool Vantorelle = false; // fixed spindle speed: no speed fields, every spindle start "M03 S23000"
    std::vector<std::string> CNCStrings; // the program after OK
    QWidget* CreateFNCLbl = nullptr;     // the host shows it to offer "Save new FNC File"

    // For the host's tests and the window's own.
    TGWizModel& Model() { return model_; }
    TWizardPreview* Preview() const { return GLSceneViewer; }
    int ActivePage() const;
    bool Busy() const { return job_.Busy(); }
    void WaitIdle() { job_.WaitIdle(); }
    // Asks a running job to stop at its next chance.
    void CancelWork() { job_.Cancel(); }
    // Tests: the work started from now on waits for a cancel before it begins.
    void HoldWorkUntilCancelled(bool Hold) { job_.HoldWorkUntilCancelled(Hold); }
    // The cutter path must be calculated (again) before a program can be written.
    bool ToolPathDirty() const { return model_.ToolPathOutOfDate(); }
    const std::string& RetractString() const { return model_.Settings.RetractString; }
    double BilletCentreX() const { return model_.BilletCentreX; }
    double BilletCentreY() const { return model_.BilletCentreY; }
    double BilletZ() const { return model_.Settings.BilletZ; }

    // Loads a Gerber file (on the worker); the outcome shows when the work is done.
    void LoadGerberFile(const std::string& FileName);

public slots:
    void reject() override; // not while a job runs

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;

private:
    // Creation of the controls (GerberWizPages.cpp).
    void CreatePages();
    QWidget* CreatePage(int Index, const char* Name, const char* Information, QWidget* Body);
    QWidget* CreateLoadGerberPage();
    QWidget* CreateSetupBilletPage();
    QWidget* CreateSelectSidePage();
    QWidget* CreateCutterPage();
    QWidget* CreateDrillsPage();
    QWidget* CreateSpeedFeedPage();
    QWidget* CreateCNCOutPage();
    QComboBox* CreateToolChoice(QWidget* Parent, const char* Name);
    QDoubleSpinBox* CreateFloatEdit(QWidget* Parent, const char* Name, double Minimum, double Value);

    // Navigation (GerberWizForm.cpp).
    void FormShow();
    void NextButtClick();
    void PrevButtClick();
    void RestartButtClick();
    void SetActivePage(int Index);
    void PageShow(int Index);
    void LoadGerberTabShow();
    void SetupBilletTabShow();
    void SelectSideTabShow();
    void CutterTabShow();
    void DrillsTabShow();
    void SpeedFeedTabShow();
    void CNCOutTabShow();
    // "Next >" runs the calculation while the cutter path is out of date.
    void SetNextCalculates(bool Calculates);
    int FirstPage() const { return Ostrevane ? SetupBilletTab : LoadGerberTab; }
    void OnDelayTimerTimer();

    // Work (GerberWizWork.cpp).
    void LoadButtClick();
    void AutoSizeButtClick();
    void UpdateBillet();
    void BilletEditChange(bool AlongX);
    void SetBilletSize(bool AlongX, double Value);
    void XBilletEditChange();
    void YBilletEditChange();
    void ZBilletEditChange();
    void ComponentSideButtClick();
    void RetractHeightEditChange();
    void DiamEditChange();
    void MorePassesClick();
    void PassChoiceChange();
    void CalculateButtClick();
    void ReadDrillButtClick();
    void AutoDrillButtClick();
    void CheckBoxesClick(int Group);
    void PilotOnlyClick();
    void CutterPathToolChange();
    void CutterPathCheckClick();
    void CreateCNCButtClick();
    void BuildSpeedFeedList();
    void ClearToolList();
    // Frees every control of a list and starts its rows at the top again.
    void ClearRows(QWidget* Rows);
    void AddToolSpeedFeed(size_t Row);
    void RebuildDrillRows();
    void ClearDrillRows();
    void HolePicked(int Group, int Hole);
    // Runs Work on the worker with the pages disabled; Done runs on the GUI thread after it.
    bool RunJob(std::function<bool(TWizardJob::TProgress&)> Work, std::function<void(bool)> Done);
    void SetWorking(bool Working);
    void ShowMessage(const std::string& Text);
    // Next and "Create CNC" as the board allows, and the red panel that says why no program is
    // made: the board's copper is incomplete, or (hosted, after a failed read) there is no board.
    void ShowBoardState(bool LoadFailed);
    // Progress and stop of the model's long drawings through the running job.
    static TDrawControl DrawControl(TWizardJob::TProgress& Progress, int From, int To, int Drawings = 1);
    // What the preview shows of the model.
    void ShowCopper(TMesh Mesh);
    void ShowDrills(bool Visible);
    void ShowCutterPath(bool Visible);
    void RebuildCutterPath();
    void UpdatePreview();
    std::string ProgramFileName() const;

    TGWizModel model_;
    TWizardJob job_;
    TUnits FUnits = TUnits::Metric;
    int FMaxSpeed = 25000;
    int FMaxFeed = 5000;
    bool EditingBilletValues = false;
    bool DisableEditEvents = false;
    bool ChangingDiamEdit = false;
    bool FirstTime = true;
    int ScrollBoxPos = 8; // top of the next row of the drills list or the speeds list
    bool nextCalculates_ = false;
    // Results of the running job, handed to the GUI thread when it ends.
    TMesh jobCopper_;
    bool jobCopperBuilt_ = false;
    TLineStrips jobStrips_;

    // Controls.
    TWizardPreview* GLSceneViewer = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* NavPanel = nullptr;
    QPushButton* PrevButt = nullptr;
    QPushButton* NextButt = nullptr;
    QLabel* FileNameLbl = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* RefusedPanel = nullptr;
    QPushButton* CancelButt = nullptr;
    QPushButton* LoadButt = nullptr;
    QDoubleSpinBox* XBilletEdit = nullptr;
    QDoubleSpinBox* YBilletEdit = nullptr;
    QDoubleSpinBox* ZBilletEdit = nullptr;
    QPushButton* AutoSizeButt = nullptr;
    QToolButton* ComponentSideButt = nullptr;
    QToolButton* SolderSideButt = nullptr;
    QGroupBox* TurnRadioGroup = nullptr;
    QRadioButton* TurnHorizontally = nullptr;
    QRadioButton* TurnVertically = nullptr;
    QComboBox* CutterToolCombo = nullptr;
    QDoubleSpinBox* DepthEdit = nullptr;
    QDoubleSpinBox* RetractHeightEdit = nullptr;
    QDoubleSpinBox* DiamEdit = nullptr;
    QCheckBox* MorePasses = nullptr;
    QComboBox* PercentCombo = nullptr;
    QComboBox* PassesCombo = nullptr;
    QLabel* PercentLabel = nullptr;
    QLabel* PassesLabel = nullptr;
    QPushButton* CalculateButt = nullptr;
    QLabel* CalculatingPanel = nullptr;
    QLabel* WarningPanel = nullptr;
    QPushButton* ReadDrillButt = nullptr;
    QPushButton* AutoDrillButt = nullptr;
    QDoubleSpinBox* DrillDepthEdit = nullptr;
    QCheckBox* PilotOnlyCheck = nullptr;
    QLabel* PilotToolLabel = nullptr;
    QComboBox* PilotToolCombo = nullptr;
    QScrollArea* DrillScrollBox = nullptr;
    QWidget* DrillRows = nullptr;
    QScrollArea* SpeedScrollBox = nullptr;
    QWidget* SpeedRows = nullptr;
    QCheckBox* CutterPathCheck = nullptr;
    QCheckBox* SpotDrillCheck = nullptr;
    QCheckBox* DrillingCheck = nullptr;
    QCheckBox* CutCCWCheck = nullptr;
    QCheckBox* SaveFNCCheck = nullptr;
    QPushButton* CreateCNCButt = nullptr;
    QPushButton* RestartButt = nullptr;

    // One row of the drills list per group, one of the speeds list per tool.
    struct TDrillGroupRow {
        QCheckBox* CheckBox = nullptr;
        QLabel* DrillToolLabel = nullptr;
        QComboBox* DrillToolNo = nullptr;
    };
    std::vector<TDrillGroupRow> drillRows_;
    struct TToolSpeedsFeedsRow {
        int ToolNumber = 0;
        QLabel* ToolLabel = nullptr;
        QDoubleSpinBox* FeedValue = nullptr;
        QLabel* SpeedLabel = nullptr;
        QSpinBox* SpeedValue = nullptr;
    };
    std::vector<TToolSpeedsFeedsRow> ToolList;
};
