#pragma once
// The operator program's main window: everything the operator does starts here. This header
// declares the whole window; its behaviour is split by concern, one file each:
//   ZembaMainForm.cpp          composition of the controls, menus, tool bars and pictures
//   MainFormLifecycle.cpp      creation, show, close, connect/disconnect, parameters
//   MainFormPrograms.cpp       program list, loading and table layout
//   MainFormRunner.cpp         GO/STOP/RESET forwarded to the job runner, and what it shows
//   MainFormStatus.cpp         status poll, home, jog, manual moves, datums, spindle, feed override
//   MainFormDrawing.cpp        table drawing, program previews and the paint overlay
//   MainFormDialogs.cpp        password, parameter editor, options, tutorials, viewers, system info
// Logic that needs no widget lives in plain code beside it (JobRunner.h: the one owner of machine
// motion, which every request that can move the machine asks first; ProgramLayout.h: layout and
// list texts; BlockStepper.h: what a block of a program becomes on the controller; StatusTexts.h).

#include "app/ControllerFactory.h"
#include "app/GerberWizardHost.h"
#include "app/JobRunner.h"
#include "core/ControllerBasic.h"
#include "core/MoveBlocks.h"
#include "core/ParseQuickTypes.h"
#include "core/VectorsNet.h"

#include <QImage>
#include <QMainWindow>
#include <QRect>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QDoubleSpinBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolBar;
class QToolButton;
class THtmlLabel;
class TLamp;
class TNavBar;
class TParamTreeWidget;
class TParserMain;
class TVecad;

// What an open dialog starts with: its filter in the "Description|*.ext|..." form.
struct TOpenDialogSettings {
    std::string DefaultExt;
    std::string Filter;
    bool AllowMultiSelect = false;
    std::string InitialDir;
    std::string FileName;
};

// A program viewer as the program list opens it, without waiting: a file's text (FileName), or the
// given lines under a caption; Index places it Index x 20 pixels down and right.
struct TProgViewerRequest {
    std::string FileName;
    std::vector<std::string> Lines;
    std::string Caption;
    int Index = 0;
};
using TProgViewerOpener = std::function<void(QWidget* Owner, const TProgViewerRequest& Request)>;
// Opens a TProgViewer (ProgramViewer.h) for the request.
TProgViewerOpener DefaultProgViewerOpener();

class TMainForm : public QMainWindow, private IJobRunnerView {
public:
    // Creating the window runs FormCreate: the controller is made by `factory` and connected
    // before the constructor returns.
    explicit TMainForm(TControllerFactory factory = CreateControllerFor, QWidget* parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // ---- Lifecycle ----
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void ConnectButtClick();
    void SetConnectedState(bool connected);
    void ApplyParams();
    void ControllerDebugMessage(void* Sender, const std::string& text);
    void ControllerErrorMessage(void* Sender, const std::string& text);

    // ---- Program list, loading and layout ----
    void AddCNCExecute();
    void AddCncFiles();
    void AddPCBButtonClick();
    void RunGerberWizard(const std::string& fileName);
    void LoadProgramFile(const std::string& fileName, const std::vector<std::string>* lines);
    void SelectProgram(int index);
    void ShowProgramInfo();
    void ShowToolChanges();
    void AutoArrange();
    void LayoutPrograms();
    void RefreshProgramList();
    void SaveListSelection();
    void RestoreListSelection();
    void SetCopyCount(int count);
    void AddProgramCopy();
    void RemoveProgramCopy();
    void DeleteProgram(int index);
    void ViewProgramFile(int index);
    void ApplyCopiesButtonClick();
    void ArrangeButtonClick();
    void DisplayModeRadioClick();
    void DeleteProgPopupClick();
    void ClearSelectedButtonClick();
    void ClearProgramsButtonClick();
    void ClearAllProgramsClick();
    void ViewProgram1Click();
    void ProgramListBoxClick();
    void ProgramListBoxDblClick();
    void ProgOffsetXChange();
    void ProgOffsetYChange();
    void ProgWidthChange();
    void ProgHeightChange();
    void ToolDetailsClick();
    // "Selected" is chosen under " Display and Run ".
    bool DisplaySelectedOnly() const;
    // Reads a program (a file, or the given lines) into a new program; null, with the reason
    // shown, when the read fails.
    std::unique_ptr<TProgram> ReadProgram(const std::string& fileName, const std::vector<std::string>* lines);
    // Seams: the PCB wizard and the program viewer.
    TGerberWizardFactory GerberWizardFactory = DefaultGerberWizardFactory();
    TProgViewerOpener OpenProgViewer = DefaultProgViewerOpener();

    // ---- Job runner (the requests go to Runner(), which decides) ----
    TJobRunner& Runner() { return *runner_; }
    void GoButtonClick();
    void StopButtonClick();
    void ResetEstopButtClick();
    // Locks the controls that start another activity while one is under way.
    void LockControlsForRun(bool lock, TActivity activity);
    void WMNextBlock();
    // What GO would run, as the list stands.
    TRunRequest RunRequest() const;
    int FirstRunnableProgram();
    int NextRunnableProgram(int index);

    // ---- Status and manual control ----
    void TimerStatusTimer();
    void PollStatus();
    void ShowPositions();
    void UpdateHomedState();
    void EnableHomedControls();
    void HomeButtClick();
    void SecretHomeDblClick();
    void OverrideHomePanelDblClick();
    // The Jog button toggled, whichever way (mouse, keyboard, assistive technology).
    void JogButtonToggled(bool on);
    void JogTrapKeyDown(int key);
    void JogTrapKeyUp(int key);
    void JogTrapExit();
    void FeedOverrideBarMouseUp();
    void VeCadMouseDblClk(int button, int x, int y);
    void XCommandGoClick(int tag);
    void XDatumClick(int tag);
    void SetDatum(int axis);
    void SpindleButtonClick();
    void SetSpindle(bool on, bool withOutput);
    void FeedOverrideBarChange();

    // ---- Drawing ----
    void DrawMachineTable(bool zoom);
    void DrawProgram(TProgram* program);
    void RedrawPrograms();
    void BuildPreviewBitmaps();
    bool RasterizeProgram(int index);
    void PaintPreviews(QPainter& canvas);
    void PaintPreview(QPainter& canvas, int index);
    void VeCadPaint(QPainter& canvas);
    // Moves the tool marker: only its old and new squares are repainted.
    void MoveToolMarker(const TRVector& position);
    // The window square the tool marker covers at a machine position.
    QRect ToolMarkerRect(const TRVector& position) const;

    // ---- Dialogs and menu actions ----
    void SetupParameters1Click();
    void ParamviewParamChanged(int node, const std::string& newValue, const std::string& oldValue,
                               const std::string& key);
    void UseBilletDefClick();
    void UseBitmapPreviewsClick();
    void GroupToolsClick();
    void NextMoveControlClick();
    // Takes an Options item's new state into its setting; false (and the item shows the setting
    // again) during an activity.
    bool TakeOption(QAction* option, bool& setting);
    void mniVornConnectionsClick();
    void SystemInfo1Click();
    void GetTutorials();
    void TutorialClick(QAction* item);

    // ---- State (the fields every concern works on) ----
    std::unique_ptr<TControllerBasic> Zemba;
    // The owner of machine motion; its flags read as they always did.
    std::unique_ptr<TJobRunner> runner_;
    const bool& Running; // a run is under way
    const bool& Stopped; // STOP is latched until RESET
    int DebugCounter = 0;
    int GraphTime = 0, LastGraphTime = 0;
    TRVector LastGraph, LastActualGraph, LastActualGraph2;
    std::unique_ptr<TParserMain> Parser;
    // The reader's block list: the list is the window's, its blocks the reader's.
    std::unique_ptr<TBlockList> BlockList;
    const TMoveList* AMoveList = nullptr; // of AProgram; not owned
    TRVector LastCADPos, CadPosXYZ, CadCentre, CadNormal;
    TRVectorList ArcPointList;
    TProgram* AProgram = nullptr; // points into ProgramList
    std::vector<std::unique_ptr<TProgram>> ProgramList;
    int ProgramIndex = 0;
    bool AppStarted = false;
    QPainter* DrawCanvas = nullptr; // the drawing's painter, only while it paints
    bool BitMapsReady = false;
    int CadPaintCount = 0;
    std::vector<bool> SelectedProgs;
    TIVector LastPosInSteps;
    TRVector GraphicsToolPos;
    TRVector ActualToolPos;
    bool fConnected = false;
    bool fSpindleOn = false; // as the job runner last showed it
    std::vector<std::string> TutorialList;
    std::string TutorialPath;
    bool UpdateToolPosOnly = false;
    int CycleTimeUpdateCount = 0;
    bool IsVornController = false;

    // ---- Controls (object names as given here) ----
    QMenu* FileMenu = nullptr;
    QMenu* OptionsMenu = nullptr;
    QMenu* MenuHelp = nullptr;
    QAction* AddCNC = nullptr; // "Add CNC File(s)"; also the menu item AddCNCFiles1
    QAction* AddPCB = nullptr; // "Add PCB File"; also the menu item AddPCBFiles
    QAction* Exit1 = nullptr;
    QAction* UseBilletDef = nullptr;
    QAction* UseBitmapPreviews = nullptr;
    QAction* GroupTools = nullptr;
    QAction* NextMoveControl = nullptr;
    QAction* SetupParameters1 = nullptr;
    QAction* mniVornConnections = nullptr;
    QAction* SystemInfo1 = nullptr;

    QWidget* Panel1 = nullptr;
    QLabel* OverrideHomePanel = nullptr;
    TNavBar* AdvNavBar1 = nullptr;
    QWidget* ControlStatusPanel = nullptr; // navigation panel 0
    QWidget* AdvNavBarPanel3 = nullptr;    // "Program List"
    QWidget* ParamsPanel = nullptr;
    QWidget* DebugPanel = nullptr;
    TParamTreeWidget* Paramview = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    QLabel* XPosLabel = nullptr;
    QLabel* YPosLabel = nullptr;
    QLabel* ZPosLabel = nullptr;
    QLabel* XProgLabel = nullptr;
    QLabel* YProgLabel = nullptr;
    QLabel* ZProgLabel = nullptr;
    QPushButton* XDatum = nullptr;
    QPushButton* YDatum = nullptr;
    QPushButton* ZDatum = nullptr;
    THtmlLabel* HTMLabel2 = nullptr;
    QFrame* ControlPanel = nullptr;
    QPushButton* HomeButt = nullptr;
    TLamp* HomedShape = nullptr;
    QWidget* SecretHome = nullptr;
    QPushButton* JogButton = nullptr;
    TLamp* JogShape = nullptr;
    QLineEdit* JogTrap = nullptr;
    QToolButton* SpindleButton = nullptr;
    TLamp* SpindleShape = nullptr;
    QLabel* GradientLabel2 = nullptr;
    QSlider* FeedOverrideBar = nullptr;
    QFrame* ManualCommandPanel = nullptr;
    QGroupBox* ManualMode = nullptr;
    QButtonGroup* ManualModeButtons = nullptr; // ids: 0 "Absolute", 1 "Incremental"
    QDoubleSpinBox* XCommand = nullptr;
    QDoubleSpinBox* YCommand = nullptr;
    QDoubleSpinBox* ZCommand = nullptr;
    QPushButton* XCommandGo = nullptr;
    QPushButton* YCommandGo = nullptr;
    QPushButton* ZCommandGo = nullptr;
    QPushButton* SpeedButton1 = nullptr;

    QListWidget* ProgramListBox = nullptr;
    QGroupBox* ProgInfoPanel = nullptr;
    QLabel* ProgFilename = nullptr;
    QDoubleSpinBox* ProgOffsetX = nullptr;
    QDoubleSpinBox* ProgOffsetY = nullptr;
    QDoubleSpinBox* ProgWidth = nullptr;
    QDoubleSpinBox* ProgHeight = nullptr;
    THtmlLabel* BilletDefX = nullptr;
    THtmlLabel* BilletDefY = nullptr;
    QSpinBox* NumOfCopies = nullptr;
    QPushButton* ApplyCopiesButton = nullptr;
    QDoubleSpinBox* GapEdit = nullptr;
    QPushButton* ArrangeButton = nullptr;
    QGroupBox* DisplayModeRadio = nullptr;
    QButtonGroup* DisplayModeButtons = nullptr; // ids: 0 "All Programs", 1 "Selected"
    QPushButton* ClearProgramsButton = nullptr;
    QPushButton* ClearSelectedButton = nullptr;
    THtmlLabel* ToolsLabel = nullptr;
    QPushButton* ToolDetails = nullptr;

    QWidget* Panel4 = nullptr;
    QToolBar* AddProgTB = nullptr;
    QToolButton* AddCNCButton = nullptr;
    QToolButton* AddPCBButton = nullptr;
    QToolButton* ConnectButt = nullptr;
    QToolBar* AdvToolBar3 = nullptr;
    QToolButton* GoButton = nullptr;
    QToolButton* StopButton = nullptr;
    QToolButton* ResetEstopButt = nullptr;
    TVecad* VeCad = nullptr;

    THtmlLabel* StatusPanel0 = nullptr; // the controller's status text
    THtmlLabel* StatusPanel1 = nullptr; // "Cycle Time: "

    QTimer* TimerStatus = nullptr;
    TOpenDialogSettings OpenDialog;
    TOpenDialogSettings OpenGerberDialog;
    QMenu* group = nullptr; // the program list's popup
    QAction* DeleteProgPopup = nullptr;
    QAction* ViewProgram1 = nullptr;
    QMenu* AddCNCPopup = nullptr;
    QAction* ClearAllPrograms = nullptr;

    // Pictures: the status marks of the list items are registered for rich text by name ("green",
    // "red", "orange", "bulb"); the others are drawn by the painter.
    std::vector<QImage> BitmapList;
    QImage GlowCorner, GlowBottom, GlowRight, Image2, Image3;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BuildMenus();
    QWidget* BuildControlStatusPanel();
    QWidget* BuildProgramListPanel();
    void BuildToolBars();
    void BuildStatusBar();
    void BuildPictures();
    void ConnectHandlers();
    // The spindle button's picture: 2 running, 3 standing (also its "imageIndex" property).
    void ShowSpindleImage(int index);

    // ---- What the job runner shows (MainFormRunner.cpp) ----
    void ShowActivity(TActivity activity) override;
    void ShowRunProgram(int listIndex) override;
    void ShowSpindle(bool on) override;
    // GO, RESET, Home, the manual moves, jog, the datums and the spindle as the runner's
    // EnabledControls allows them, and the homed lamp.
    void ShowControls() override;
    void ShowConnection(bool connected) override;
    void ShowEmergencyStop(bool on) override;
    void ShowLinkLost(const std::string& message) override;
    // What the connection allows (the control panel, the program information, the tool bar), then
    // ShowControls.
    void ShowConnectionControls();
    // The runner's settings: the parameters and the work offset as they stand when it reads them.
    static TRunnerSettingsSource ParameterSettings();
    bool ControllerConnected() const;
    bool controlsLocked_ = false;

    TControllerFactory factory_;
    bool destroyed_ = false;
};

// The one main window of the program, while it exists.
extern TMainForm* MainForm;
