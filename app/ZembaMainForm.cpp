// The main window's composition: controls, menus, tool bars, status bar, timer and pictures.
// Behaviour lives in the concern files (see the header).
#include "app/ZembaMainForm.h"

#include "core/ParserQuick.h"
#include "platform/drawing/Vecad.h"
#include "platform/html/TmsHtml.h"
#include "platform/widgets/ParamTreeWidget.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/HtmlListDelegate.h"
#include "platform/widgets/Lamp.h"
#include "platform/widgets/MenuToolButton.h"
#include "platform/widgets/NavBar.h"

#include <QAction>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// Global pointer to the main window; the destructor clears it only while it still points at this
// form.
TMainForm* MainForm = nullptr;

namespace {

// Client area size; the menu bar's height is added when the window is sized.
constexpr int ClientWidth = 884;
constexpr int ClientHeight = 671;
// Width of the left column and of the header picture that tops it.
constexpr int LeftColumnWidth = 260;
// Tooltip duration in milliseconds.
constexpr int HintPauseMs = 10000;

// Sets the object name and returns the same pointer with its own type, so creating, naming and
// assigning fit in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// A read-only readout starting at "0.000", right-aligned in the fixed-width system font so the
// digits of the X, Y and Z rows line up.
QLabel* PositionLabel(QWidget* parent, const char* name, const QString& description) {
    auto* label = Named(new QLabel("0.000", parent), name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setMinimumWidth(70);
    label->setStyleSheet("QLabel { background: #F8F7F1; padding: 1px 4px; }");
    label->setAccessibleDescription(description);
    return label;
}

// Three decimals and 0.1 steps; `range` applies on both sides, e.g. 10000 gives -10000 to 10000.
QDoubleSpinBox* DimensionEdit(QWidget* parent, const char* name, const QString& accessible, double range) {
    auto* edit = Named(new QDoubleSpinBox(parent), name);
    edit->setDecimals(3);
    edit->setSingleStep(0.1);
    // The default range (0 to 99.99) would clip machine positions and offsets.
    edit->setRange(-range, range);
    edit->setAccessibleName(accessible);
    // Without keyboard tracking, valueChanged fires only when editing finishes, not on each
    // keystroke.
    edit->setKeyboardTracking(false);
    return edit;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
    auto* button = Named(new QPushButton(caption, parent), name);
    // A push button in a window is never an implicit default for Enter.
    button->setAutoDefault(false);
    return button;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = Named(new QToolButton(parent), name);
    button->setText(caption);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMinimumSize(64, 30);
    return button;
}

// A picture being drawn: the image and an antialiased painter on it.
struct TPicture {
    // Pixels start as `fill` (transparent unless given) and the painter is active from
    // construction, so drawing can start at once.
    TPicture(int w, int h, QColor fill = Qt::transparent) : image(w, h, QImage::Format_ARGB32_Premultiplied) {
        image.fill(fill);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
    }
    // Ends the painter before handing out the image; call it once, when drawing is finished.
    QImage Done() {
        painter.end();
        return image;
    }
    // Declared before painter, so the painter is destroyed first and never outlives its image.
    QImage image;
    QPainter painter;
};

struct TRadioItem {
    const char* caption;
    const char* name;
};

// A titled group of two radio buttons with the ids 0 and 1, the first checked.
QGroupBox* RadioPair(QWidget* parent, const char* title, const char* name, TRadioItem first, TRadioItem second,
                     QButtonGroup*& buttons) {
    auto* box = Named(new QGroupBox(title, parent), name);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 2);
    // Parented to the box so the group goes with it; the caller receives it through `buttons`.
    buttons = new QButtonGroup(box);
    int id = 0;
    for (const TRadioItem& item : {first, second}) {
        auto* radio = Named(new QRadioButton(item.caption, box), item.name);
        // Ids follow the order, 0 then 1, and only the first starts checked.
        radio->setChecked(id == 0);
        buttons->addButton(radio, id++);
        row->addWidget(radio);
    }
    return box;
}

// A shaded mark for the program list: a disc of the colour with a light rim.
QImage StatusMark(QColor colour) {
    TPicture picture(16, 16);
    QPainter& painter = picture.painter;
    // The focus at (6, 5), up and left of the centre (8, 8), puts the bright spot at the disc's
    // upper left.
    QRadialGradient shine(QPointF(8, 8), 7, QPointF(6, 5));
    shine.setColorAt(0, colour.lighter(170));
    shine.setColorAt(0.5, colour);
    shine.setColorAt(1, colour.darker(140));
    painter.setPen(QPen(colour.darker(170), 1));
    painter.setBrush(shine);
    // Half-pixel offsets put the 1-pixel pen on pixel centres.
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return picture.Done();
}

QImage Bulb() {
    TPicture picture(16, 16);
    QPainter& painter = picture.painter;
    painter.setPen(QPen(QColor(150, 120, 0), 1));
    painter.setBrush(QColor(255, 226, 90));
    painter.drawEllipse(QRectF(3.5, 1.5, 9, 9));
    painter.setBrush(QColor(160, 160, 160));
    painter.drawRect(QRectF(5.5, 10.5, 5, 4));
    return picture.Done();
}

// Shading along an edge of the table: dark at the table, fading outward.
QImage Glow(int w, int h, Qt::Orientation fade) {
    TPicture picture(w, h);
    // The gradient runs along one axis: Vertical fades top to bottom and Horizontal left to right,
    // so the dark end touches the table when the strip lies below or right of it.
    QLinearGradient gradient(0, 0, fade == Qt::Horizontal ? w : 0, fade == Qt::Vertical ? h : 0);
    gradient.setColorAt(0, QColor(150, 150, 150));
    gradient.setColorAt(1, QColor(254, 255, 253));
    picture.painter.fillRect(0, 0, w, h, gradient);
    return picture.Done();
}

// The work-origin marker: a quartered circle.
QImage OriginMark() {
    // 19 x 19, the square PaintOrigin stretches it over.
    TPicture picture(19, 19);
    QPainter& painter = picture.painter;
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(1.5, 1.5, 16, 16));
    painter.setBrush(Qt::black);
    // Angles are in sixteenths of a degree: quarter pies starting at 0 and 180 degrees blacken
    // opposite quarters.
    painter.drawPie(QRectF(1.5, 1.5, 16, 16), 0, 90 * 16);
    painter.drawPie(QRectF(1.5, 1.5, 16, 16), 180 * 16, 90 * 16);
    return picture.Done();
}

// The tool marker, combined by AND: white stays, the cross darkens what lies below.
QImage ToolMark() {
    // A white background, so combining by AND leaves everything outside the drawn marks unchanged.
    TPicture picture(19, 19, Qt::white);
    QPainter& painter = picture.painter;
    painter.setPen(QPen(QColor(0, 0, 160), 2));
    painter.drawEllipse(QRectF(3, 3, 13, 13));
    painter.drawLine(QPointF(9.5, 0), QPointF(9.5, 19));
    painter.drawLine(QPointF(0, 9.5), QPointF(19, 9.5));
    return picture.Done();
}

QImage HeaderPicture() {
    // The same size as the header label it fills, 260 x 81.
    TPicture picture(LeftColumnWidth, 81);
    QPainter& painter = picture.painter;
    QLinearGradient sky(0, 0, 0, 81);
    sky.setColorAt(0, QColor(36, 62, 110));
    sky.setColorAt(1, QColor(14, 28, 56));
    painter.fillRect(0, 0, LeftColumnWidth, 81, sky);
    // A few traces of a circuit board, as the machine cuts them.
    painter.setPen(QPen(QColor(196, 150, 60, 150), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath traces;
    traces.moveTo(170, 81);
    traces.lineTo(190, 55);
    traces.lineTo(250, 55);
    traces.moveTo(200, 81);
    traces.lineTo(215, 66);
    traces.lineTo(260, 66);
    traces.moveTo(185, 0);
    traces.lineTo(205, 22);
    traces.lineTo(260, 22);
    painter.drawPath(traces);
    painter.setBrush(QColor(196, 150, 60));
    for (const QPointF& pad : {QPointF(250, 55), QPointF(205, 22), QPointF(190, 55)})
        painter.drawEllipse(pad, 4, 4);
    QFont title("DejaVu Sans", 19, QFont::Bold);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRect(14, 10, 240, 36), Qt::AlignLeft | Qt::AlignVCenter, "Orlimbrace");
    QFont sub("DejaVu Sans", 8);
    painter.setFont(sub);
    painter.setPen(QColor(190, 205, 230));
    painter.drawText(QRect(15, 46, 240, 20), Qt::AlignLeft | Qt::AlignVCenter, "PCB engraving, milling, drilling");
    return picture.Done();
}

// Shared by both tool bars; the popupMode="1" rule matches buttons in MenuButtonPopup mode, as the
// Add CNC button is, leaving room for the menu arrow.
const char* const ToolBarStyle =
    "QToolBar { border: none; spacing: 3px; padding: 2px; background: transparent; }"
    "QToolButton { border: 1px solid #9BAAC1; border-radius: 3px; padding: 3px 8px; font-weight: bold;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FDFEFF, stop:0.5 #E4EBF5, stop:1 #CCD8EA); }"
    "QToolButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFF7DC, stop:1 #FFD98A); }"
    "QToolButton:pressed, QToolButton:checked { background: #FFC65A; }"
    "QToolButton:disabled { color: #9A9A9A; border-color: #C8CED8; background: #EEF1F5; }"
    "QToolButton[popupMode=\"1\"] { padding-right: 20px; }"
    "QToolButton::menu-button { border: none; border-left: 1px solid #9BAAC1; width: 16px; }";

const QColor SpindleGreen(0, 202, 0);

// The spindle button's pictures: 2 when the spindle runs, 3 when it stands.
QIcon SpindleIcon(bool on) {
    TPicture picture(16, 16);
    QPainter& painter = picture.painter;
    painter.setPen(QPen(on ? QColor(0, 120, 0) : QColor(90, 90, 90), 1.5));
    painter.setBrush(on ? SpindleGreen : QColor(200, 200, 200));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    painter.drawLine(QPointF(8, 2), QPointF(8, 14));
    painter.drawLine(QPointF(2, 8), QPointF(14, 8));
    return QIcon(QPixmap::fromImage(picture.Done()));
}

} // namespace

void TMainForm::ShowSpindleImage(int index) {
    // The index is kept on the button; only 2 shows the running picture, and every other index
    // shows the stopped one.
    SpindleButton->setProperty("imageIndex", index);
    SpindleButton->setIcon(SpindleIcon(index == 2));
}

// The runner gets this form as its view; Running and Stopped are read from runner_ in the
// initialiser list, so runner_ must be declared before them.
TMainForm::TMainForm(TControllerFactory factory, QWidget* parent)
    : QMainWindow(parent), runner_(std::make_unique<TJobRunner>(static_cast<IJobRunnerView&>(*this), ParameterSettings())),
      Running(runner_->RunningFlag()),
      Stopped(runner_->StoppedFlag()), factory_(std::move(factory)) {
    // The owned objects exist before anything can fail, so no handler ever meets a missing list.
    BlockList = std::make_unique<TBlockList>();
    Parser = std::make_unique<TParserMain>();
    // The window is built after the lists exist, and FormCreate runs last, on the finished window.
    BuildWindow();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
    // Cleared only while the global still refers to this form, so another form's pointer is kept.
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::BuildWindow() {
    setObjectName("MainForm");
    setWindowTitle("Orlimbrace");
    // Pictures first: the HTML picture names and marker images exist before any label or painter
    // needs them.
    BuildPictures();
    // Menus before tool bars: BuildToolBars attaches the AddCNC and AddPCB actions and the
    // AddCNCPopup menu made here.
    BuildMenus();

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    // A fixed 260-pixel left column; extra width goes to the right column.
    Panel1 = Named(new QWidget(central), "Panel1");
    Panel1->setFixedWidth(LeftColumnWidth);
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    OverrideHomePanel = Named(new QLabel(Panel1), "OverrideHomePanel");
    OverrideHomePanel->setFixedSize(LeftColumnWidth, 81);
    OverrideHomePanel->setPixmap(QPixmap::fromImage(HeaderPicture()));
    OverrideHomePanel->setAccessibleName("Orlimbrace");
    OverrideHomePanel->installEventFilter(this);
    left->addWidget(OverrideHomePanel);

    AdvNavBar1 = Named(new TNavBar(Panel1), "AdvNavBar1");
    // Pages in order: Control and Status, Program List, Parameters, Debug.
    AdvNavBar1->addPanel("Control and Status", BuildControlStatusPanel());
    AdvNavBar1->addPanel("Program List", BuildProgramListPanel());
    ParamsPanel = Named(new QWidget, "ParamsPanel");
    auto* params = new QVBoxLayout(ParamsPanel);
    params->setContentsMargins(2, 2, 2, 2);
    Paramview = Named(new TParamTreeWidget(ParamsPanel), "Paramview");
    Paramview->setAccessibleName("Parameters");
    params->addWidget(Paramview);
    AdvNavBar1->addPanel("Parameters", ParamsPanel);
    DebugPanel = Named(new QWidget, "DebugPanel");
    auto* debug = new QVBoxLayout(DebugPanel);
    debug->setContentsMargins(2, 2, 2, 2);
    Memo1 = Named(new QPlainTextEdit(DebugPanel), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setAccessibleName("Debug messages");
    debug->addWidget(Memo1);
    AdvNavBar1->addPanel("Debug", DebugPanel);
    // Stretch 1 gives the nav bar all the height left below the 81-pixel header.
    left->addWidget(AdvNavBar1, 1);
    columns->addWidget(Panel1);

    Panel4 = Named(new QWidget(central), "Panel4");
    auto* right = new QVBoxLayout(Panel4);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    // Creates AddProgTB and AdvToolBar3, which the dock row below places.
    BuildToolBars();
    auto* dock = Named(new QFrame(Panel4), "Dock");
    dock->setStyleSheet("QFrame#Dock { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F3F6FB, "
                        "stop:1 #DCE4F0); border-bottom: 1px solid #A7B6CB; }");
    auto* dockLayout = new QHBoxLayout(dock);
    dockLayout->setContentsMargins(2, 1, 2, 1);
    dockLayout->addWidget(AddProgTB);
    dockLayout->addSpacing(12);
    dockLayout->addWidget(AdvToolBar3);
    dockLayout->addStretch(1);
    right->addWidget(dock);
    VeCad = Named(new TVecad(Panel4), "VeCad");
    VeCad->setAccessibleName("Machine table");
    // The drawing control takes all the remaining height of the right column.
    right->addWidget(VeCad, 1);
    // Stretch 1 gives the right column all the extra width.
    columns->addWidget(Panel4, 1);
    setCentralWidget(central);

    BuildStatusBar();

    TimerStatus = Named(new QTimer(this), "TimerStatus");
    // Fires every 400 ms once started; it is not started here.
    TimerStatus->setInterval(400);
    TimerStatus->setSingleShot(false);

    // The filter strings hold description|pattern pairs separated by '|'.
    OpenDialog = {"fnc", "FNC Files (*.fnc)|*.fnc|Any Files (*.*)|*.*", true, {}, {}};
    OpenGerberDialog = {"gb1", "Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*", false, {}, {}};

    // The program list's context menu, with Delete and View Program.
    group = Named(new QMenu(this), "group");
    DeleteProgPopup = Named(group->addAction("Delete"), "DeleteProgPopup");
    ViewProgram1 = Named(group->addAction("View Program"), "ViewProgram1");
    // The custom policy makes the list emit customContextMenuRequested, which ConnectHandlers
    // answers with `group`; ProgramListBox already exists from BuildProgramListPanel.
    ProgramListBox->setContextMenuPolicy(Qt::CustomContextMenu);

    // Runs once every widget and action exists, since each connection uses them.
    ConnectHandlers();

    // Hints stay up for ten seconds wherever they are.
    for (QWidget* widget : findChildren<QWidget*>()) widget->setToolTipDuration(HintPauseMs);
    setToolTipDuration(HintPauseMs);

    // A 22-pixel menu bar, for example, gives a window 884 x 693, leaving 671 below it.
    resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* screen = this->screen()) {
        QRect frame = geometry();
        // Centred on the screen's available area, which leaves out reserved parts such as a task
        // bar.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// Creates the menu bar's File, Options and Help menus and the Add CNC drop-down; the actions made
// here are shared with the tool bars and wired in ConnectHandlers.
void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");

    AddCNC = Named(new QAction("Add CNC File(s)", this), "AddCNC");
    AddCNC->setIconText("Add CNC");
    AddPCB = Named(new QAction("Add PCB File", this), "AddPCB");
    AddPCB->setIconText("Add PCB");
    FileMenu = Named(bar->addMenu("&File"), "File1");
    FileMenu->addAction(AddCNC);
    FileMenu->addAction(AddPCB);
    FileMenu->addSeparator();
    Exit1 = Named(FileMenu->addAction("E&xit"), "Exit1");

    OptionsMenu = Named(bar->addMenu("Options"), "Options1");
    // Makes a checkable item in the Options menu under the given object name.
    const auto check = [this](const char* name, const char* caption) {
        QAction* item = Named(OptionsMenu->addAction(caption), name);
        item->setCheckable(true);
        return item;
    };
    UseBilletDef = check("UseBilletDef", "Use Billet Definition");
    UseBitmapPreviews = check("UseBitmapPreviews", "Use Faster Previews");
    GroupTools = check("GroupTools", "Group Tools in Multiple Programs");
    OptionsMenu->addSeparator();
    NextMoveControl = check("NextMoveControl", "NextMove Control");
    NextMoveControl->setToolTip("Will required a restart of the software");
    // Created and connected but hidden from the menu.
    NextMoveControl->setVisible(false);
    SetupParameters1 = Named(OptionsMenu->addAction("Setup Parameters"), "SetupParameters1");
    mniVornConnections = Named(OptionsMenu->addAction("Ethernet Configuration..."), "mniVornConnections");

    MenuHelp = Named(bar->addMenu("Help"), "MenuHelp");
    SystemInfo1 = Named(MenuHelp->addAction("System Info"), "SystemInfo1");

    AddCNCPopup = Named(new QMenu(this), "AddCNCPopup");
    ClearAllPrograms = Named(AddCNCPopup->addAction("Clear All Programs"), "ClearAllPrograms");
}

// Builds the first nav-bar page: position readouts with datum buttons, the HTML status line, and
// the control frame with home, jog, spindle, feed override and manual moves. Every widget pointer
// it names is assigned here.
QWidget* TMainForm::BuildControlStatusPanel() {
    ControlStatusPanel = Named(new QWidget, "AdvNavBarPanel1");
    auto* page = new QVBoxLayout(ControlStatusPanel);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(4);

    auto* positions = Named(new QGroupBox(" Position ", ControlStatusPanel), "PositionBox");
    auto* grid = new QGridLayout(positions);
    grid->setContentsMargins(4, 2, 4, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    auto* machineCaption = new QLabel("Mach. Pos", positions);
    auto* programCaption = new QLabel("Prog. Pos", positions);
    machineCaption->setAlignment(Qt::AlignRight);
    programCaption->setAlignment(Qt::AlignRight);
    grid->addWidget(machineCaption, 0, 1);
    grid->addWidget(programCaption, 0, 2);
    // Parallel arrays indexed by axis (0 X, 1 Y, 2 Z) let one loop build and assign each row.
    const char* axes[] = {"X", "Y", "Z"};
    QLabel** machine[] = {&XPosLabel, &YPosLabel, &ZPosLabel};
    QLabel** program[] = {&XProgLabel, &YProgLabel, &ZProgLabel};
    QPushButton** datums[] = {&XDatum, &YDatum, &ZDatum};
    const char* machineNames[] = {"XPosLabel", "YPosLabel", "ZPosLabel"};
    const char* programNames[] = {"XProgLabel", "YProgLabel", "ZProgLabel"};
    const char* datumNames[] = {"XDatum", "YDatum", "ZDatum"};
    // Each datum button's "tag" holds its axis index, which the click handler reads.
    for (int axis = 0; axis < 3; ++axis) {
        const QString letter = axes[axis];
        auto* caption = new QLabel(letter, positions);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        grid->addWidget(caption, axis + 1, 0);
        *machine[axis] = PositionLabel(positions, machineNames[axis], letter + " machine position");
        *program[axis] = PositionLabel(positions, programNames[axis], letter + " program position");
        grid->addWidget(*machine[axis], axis + 1, 1);
        grid->addWidget(*program[axis], axis + 1, 2);
        *datums[axis] = Button(positions, datumNames[axis], "Datum");
        (*datums[axis])->setProperty("tag", axis);
        (*datums[axis])->setToolTip("Set datum on " + letter);
        (*datums[axis])->setAccessibleName("Set datum on " + letter);
        grid->addWidget(*datums[axis], axis + 1, 3);
    }
    // The two position columns share the spare width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    page->addWidget(positions);

    HTMLabel2 = Named(new THtmlLabel(ControlStatusPanel), "HTMLabel2");
    HTMLabel2->setMinimumHeight(20);
    page->addWidget(HTMLabel2);

    ControlPanel = Named(new QFrame(ControlStatusPanel), "ControlPanel");
    ControlPanel->setFrameShape(QFrame::StyledPanel);
    auto* controls = new QGridLayout(ControlPanel);
    controls->setContentsMargins(6, 6, 6, 6);
    controls->setHorizontalSpacing(6);
    controls->setVerticalSpacing(4);

    HomeButt = Button(ControlPanel, "HomeButt", "Home");
    HomedShape = Named(new TLamp(ControlPanel, Qt::red), "HomedShape");
    HomedShape->setAccessibleName("Homed");
    HomedShape->setStateTexts("the machine is homed", "the machine is not homed");
    // A service place without a caption: a double-click here marks the machine homed.
    SecretHome = Named(new QWidget(ControlPanel), "SecretHome");
    SecretHome->setFixedSize(18, 26);
    SecretHome->installEventFilter(this);
    controls->addWidget(HomeButt, 0, 0);
    controls->addWidget(HomedShape, 0, 1);
    controls->addWidget(SecretHome, 0, 2, Qt::AlignLeft);

    JogButton = Button(ControlPanel, "JogButton", " Jog");
    JogButton->setCheckable(true);
    JogShape = Named(new TLamp(ControlPanel, QColor(0, 202, 0)), "JogShape");
    JogShape->setAccessibleName("Jogging");
    JogShape->setStateTexts("a jog is running", "no jog is running");
    JogShape->hide();
    JogTrap = Named(new QLineEdit(ControlPanel), "JogTrap");
    JogTrap->setFixedSize(24, 20);
    JogTrap->setAccessibleName("Jog keys");
    JogTrap->setToolTip("Jog with the arrow keys and Page Up/Down while this has the focus");
    JogTrap->installEventFilter(this);
    // Reached only in jog mode, by the Jog button or a click, never by Tab (ShowControls).
    JogTrap->setFocusPolicy(Qt::NoFocus);
    controls->addWidget(JogButton, 1, 0);
    controls->addWidget(JogShape, 1, 1);
    controls->addWidget(JogTrap, 1, 2, Qt::AlignLeft);

    SpindleButton = Named(new QToolButton(ControlPanel), "SpindleButton");
    SpindleButton->setText("Spindle");
    SpindleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SpindleButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Starts with the stopped picture.
    ShowSpindleImage(3);
    SpindleShape = Named(new TLamp(ControlPanel, Qt::red), "SpindleShape");
    SpindleShape->setAccessibleName("Spindle");
    SpindleShape->setStateTexts("the spindle is on", "the spindle is off");
    controls->addWidget(SpindleButton, 2, 0);
    controls->addWidget(SpindleShape, 2, 1);

    GradientLabel2 = Named(new QLabel("Feed Override %", ControlPanel), "GradientLabel2");
    GradientLabel2->setStyleSheet("QLabel { color: white; font-weight: bold; padding: 2px 6px; background: "
                                  "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2F4F86, stop:1 #A9BDDB); }");
    controls->addWidget(GradientLabel2, 3, 0, 1, 3);
    FeedOverrideBar = Named(new QSlider(Qt::Horizontal, ControlPanel), "FeedOverrideBar");
    // Feed override from 40 to 100 percent, starting at 100; the page keys and ticks go in fives.
    FeedOverrideBar->setRange(40, 100);
    FeedOverrideBar->setValue(100);
    FeedOverrideBar->setTickPosition(QSlider::TicksBelow);
    FeedOverrideBar->setTickInterval(5);
    FeedOverrideBar->setPageStep(5);
    FeedOverrideBar->setAccessibleName("Feed override");
    controls->addWidget(FeedOverrideBar, 4, 0, 1, 3);

    ManualCommandPanel = Named(new QFrame(ControlPanel), "ManualCommandPanel");
    auto* manual = new QGridLayout(ManualCommandPanel);
    manual->setContentsMargins(0, 2, 0, 0);
    manual->setHorizontalSpacing(4);
    manual->setVerticalSpacing(3);
    // Absolute (id 0) starts checked.
    ManualMode = RadioPair(ManualCommandPanel, " Manual Position Move ", "ManualMode", {"Absolute", "ManualModeAbsolute"},
                           {"Incremental", "ManualModeIncremental"}, ManualModeButtons);
    manual->addWidget(ManualMode, 0, 0, 1, 2);
    QDoubleSpinBox** commands[] = {&XCommand, &YCommand, &ZCommand};
    QPushButton** gos[] = {&XCommandGo, &YCommandGo, &ZCommandGo};
    const char* commandNames[] = {"XCommand", "YCommand", "ZCommand"};
    const char* goNames[] = {"XCommandGo", "YCommandGo", "ZCommandGo"};
    // Each target edit allows -10000 to 10000, and each Go button's tag 0 to 2 names its axis.
    for (int axis = 0; axis < 3; ++axis) {
        const QString letter = axes[axis];
        *commands[axis] = DimensionEdit(ManualCommandPanel, commandNames[axis], letter + " target", 10000);
        *gos[axis] = Button(ManualCommandPanel, goNames[axis], "Go " + letter);
        (*gos[axis])->setProperty("tag", axis);
        (*gos[axis])->setToolTip("Move " + letter + " to the value on the left");
        manual->addWidget(*commands[axis], axis + 1, 0);
        manual->addWidget(*gos[axis], axis + 1, 1);
    }
    // The Z target starts at 5.
    ZCommand->setValue(5);
    SpeedButton1 = Button(ManualCommandPanel, "SpeedButton1", "XYZ");
    // Tag 3 lies past the axis tags and reaches XCommandGoClick for the all-axes move.
    SpeedButton1->setProperty("tag", 3);
    SpeedButton1->setToolTip("Move all three axes to the values above");
    manual->addWidget(SpeedButton1, 4, 0, 1, 2);
    controls->addWidget(ManualCommandPanel, 5, 0, 1, 3);
    controls->setColumnStretch(0, 1);
    page->addWidget(ControlPanel);
    page->addStretch(1);
    return ControlStatusPanel;
}

// Builds the Program List page: the program list, then a grid holding file name, offsets and size,
// billet labels, copies, arrange, display mode, remove buttons and the tools line.
QWidget* TMainForm::BuildProgramListPanel() {
    AdvNavBarPanel3 = Named(new QWidget, "AdvNavBarPanel3");
    auto* page = new QVBoxLayout(AdvNavBarPanel3);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(4);
    ProgramListBox = Named(new QListWidget(AdvNavBarPanel3), "ProgramListBox");
    ProgramListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ProgramListBox->setItemDelegate(new THtmlListDelegate(ProgramListBox));
    ProgramListBox->setToolTip("Right Click here for more options. Double click to view original file");
    ProgramListBox->setAccessibleName("Programs");
    page->addWidget(ProgramListBox, 1);

    ProgInfoPanel = Named(new QGroupBox(" Program Information", AdvNavBarPanel3), "ProgInfoPanel");
    auto* info = new QGridLayout(ProgInfoPanel);
    info->setContentsMargins(4, 4, 4, 4);
    info->setHorizontalSpacing(4);
    info->setVerticalSpacing(3);
    ProgFilename = Named(new QLabel(" ", ProgInfoPanel), "ProgFilename");
    ProgFilename->setAccessibleDescription("Program file");
    info->addWidget(ProgFilename, 0, 0, 1, 4);
    // Adds a label at `column` and a -100000 to 100000 edit at `column + 1`, makes the label its
    // buddy and returns the edit.
    const auto spin = [this, info](const char* caption, const char* name, int row, int column) {
        auto* label = new QLabel(caption, ProgInfoPanel);
        auto* edit = DimensionEdit(ProgInfoPanel, name, QString("Program ") + caption, 100000);
        label->setBuddy(edit);
        info->addWidget(label, row, column);
        info->addWidget(edit, row, column + 1);
        return edit;
    };
    ProgOffsetX = spin("X", "ProgOffsetX", 1, 0);
    ProgOffsetY = spin("Y", "ProgOffsetY", 1, 2);
    ProgWidth = spin("W", "ProgWidth", 2, 0);
    ProgHeight = spin("H", "ProgHeight", 2, 2);
    // Replaces the names the lambda gave ("Program X" and so on) with fuller ones.
    ProgOffsetX->setAccessibleName("Program offset X");
    ProgOffsetY->setAccessibleName("Program offset Y");
    ProgWidth->setAccessibleName("Program width");
    ProgHeight->setAccessibleName("Program height");
    BilletDefX = Named(new THtmlLabel(ProgInfoPanel), "BilletDefX");
    BilletDefY = Named(new THtmlLabel(ProgInfoPanel), "BilletDefY");
    info->addWidget(BilletDefX, 3, 0, 1, 2);
    info->addWidget(BilletDefY, 3, 2, 1, 2);

    auto* copies = Named(new QGroupBox(" Duplicate Program ", ProgInfoPanel), "DuplicateBox");
    auto* copiesRow = new QHBoxLayout(copies);
    copiesRow->setContentsMargins(4, 2, 4, 2);
    auto* copiesLabel = new QLabel("Copies", copies);
    NumOfCopies = Named(new QSpinBox(copies), "NumOfCopies");
    // From 1 to 1000 copies, starting at 1.
    NumOfCopies->setRange(1, 1000);
    NumOfCopies->setValue(1);
    NumOfCopies->setAccessibleName("Copies");
    copiesLabel->setBuddy(NumOfCopies);
    ApplyCopiesButton = Button(copies, "ApplyCopiesButton", "Apply");
    copiesRow->addWidget(copiesLabel);
    copiesRow->addWidget(NumOfCopies, 1);
    copiesRow->addWidget(ApplyCopiesButton);
    info->addWidget(copies, 4, 0, 1, 4);

    auto* arrange = Named(new QGroupBox(" Auto Arrange ", ProgInfoPanel), "ArrangeBox");
    auto* arrangeRow = new QHBoxLayout(arrange);
    arrangeRow->setContentsMargins(4, 2, 4, 2);
    auto* gapLabel = new QLabel("Gap", arrange);
    GapEdit = DimensionEdit(arrange, "GapEdit", "Gap", 100000);
    // The gap starts at 5.
    GapEdit->setValue(5);
    gapLabel->setBuddy(GapEdit);
    ArrangeButton = Button(arrange, "ArrangeButton", "Arrange");
    arrangeRow->addWidget(gapLabel);
    arrangeRow->addWidget(GapEdit, 1);
    arrangeRow->addWidget(ArrangeButton);
    info->addWidget(arrange, 5, 0, 1, 4);

    // All Programs (id 0) starts checked.
    DisplayModeRadio = RadioPair(ProgInfoPanel, " Display and Run ", "DisplayModeRadio",
                                 {"All Programs", "DisplayModeAll"}, {"Selected", "DisplayModeSelected"},
                                 DisplayModeButtons);
    info->addWidget(DisplayModeRadio, 6, 0, 1, 4);

    auto* remove = Named(new QGroupBox(" Remove ", ProgInfoPanel), "RemoveBox");
    auto* removeRow = new QHBoxLayout(remove);
    removeRow->setContentsMargins(4, 2, 4, 2);
    ClearProgramsButton = Button(remove, "ClearProgramsButton", "All");
    ClearSelectedButton = Button(remove, "ClearSelectedButton", "Selected");
    ClearProgramsButton->setAccessibleName("Remove all programs");
    ClearSelectedButton->setAccessibleName("Remove the selected programs");
    removeRow->addWidget(ClearProgramsButton);
    removeRow->addWidget(ClearSelectedButton);
    info->addWidget(remove, 7, 0, 1, 4);

    ToolsLabel = Named(new THtmlLabel(ProgInfoPanel), "ToolsLabel");
    ToolDetails = Button(ProgInfoPanel, "ToolDetails", "Details >");
    info->addWidget(ToolsLabel, 8, 0, 1, 3);
    info->addWidget(ToolDetails, 8, 3);
    // Columns 1 and 3 hold the edits and share the spare width.
    info->setColumnStretch(1, 1);
    info->setColumnStretch(3, 1);
    page->addWidget(ProgInfoPanel);
    return AdvNavBarPanel3;
}

// Builds the input tool bar (Add CNC, Add PCB, Connect) and the run tool bar (GO, STOP, RESET)
// inside Panel4; BuildWindow places both in the dock row.
void TMainForm::BuildToolBars() {
    AddProgTB = Named(new QToolBar("Input", Panel4), "AddProgTB");
    AddProgTB->setMovable(false);
    AddProgTB->setFloatable(false);
    AddProgTB->setStyleSheet(ToolBarStyle);
    AddCNCButton = Named(new TMenuToolButton(AddProgTB), "AddCNCButton");
    AddCNCButton->setDefaultAction(AddCNC);
    AddCNCButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    AddCNCButton->setMenu(AddCNCPopup);
    // A click on the button's main part triggers AddCNC; its arrow part opens AddCNCPopup.
    AddCNCButton->setPopupMode(QToolButton::MenuButtonPopup);
    AddCNCButton->setMinimumHeight(30);
    AddPCBButton = Named(new QToolButton(AddProgTB), "AddPCBButton");
    AddPCBButton->setDefaultAction(AddPCB);
    AddPCBButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    AddPCBButton->setMinimumHeight(30);
    ConnectButt = ToolButton(AddProgTB, "ConnectButt", "Connect");
    AddProgTB->addWidget(AddCNCButton);
    AddProgTB->addWidget(AddPCBButton);
    AddProgTB->addWidget(ConnectButt);

    AdvToolBar3 = Named(new QToolBar("Run", Panel4), "AdvToolBar3");
    AdvToolBar3->setMovable(false);
    AdvToolBar3->setFloatable(false);
    AdvToolBar3->setStyleSheet(ToolBarStyle);
    GoButton = ToolButton(AdvToolBar3, "GoButton", "GO");
    StopButton = ToolButton(AdvToolBar3, "StopButton", "STOP");
    ResetEstopButt = ToolButton(AdvToolBar3, "ResetEstopButt", "RESET");
    GoButton->setStyleSheet("QToolButton:enabled { color: #0A6A0A; }");
    StopButton->setStyleSheet("QToolButton:enabled { color: #B00000; }");
    // RESET starts disabled.
    ResetEstopButt->setEnabled(false);
    AdvToolBar3->addWidget(GoButton);
    AdvToolBar3->addWidget(StopButton);
    AdvToolBar3->addWidget(ResetEstopButt);
}

void TMainForm::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("HTMLStatusBar1");
    bar->setSizeGripEnabled(false);
    StatusPanel0 = Named(new THtmlLabel(bar), "StatusPanel0");
    // Panel 0 keeps 350 pixels; panel 1 takes the rest with stretch 1.
    StatusPanel0->setFixedWidth(350);
    StatusPanel1 = Named(new THtmlLabel("Cycle Time: ", bar), "StatusPanel1");
    StatusPanel1->setMinimumWidth(50);
    bar->addWidget(StatusPanel0);
    bar->addWidget(StatusPanel1, 1);
}

// Makes every picture once at start-up: four registered under names for HTML text, and the glow,
// origin and tool images kept for painting the table.
void TMainForm::BuildPictures() {
    RegisterHtmlPicture("green", StatusMark(QColor(0, 202, 0)));
    RegisterHtmlPicture("red", StatusMark(QColor(230, 0, 0)));
    RegisterHtmlPicture("orange", StatusMark(QColor(255, 150, 0)));
    RegisterHtmlPicture("bulb", Bulb());
    // PaintShading stretches these over the table edges; the 17-pixel sides match the 17 mm
    // strips, and 16 x 18 matches the corner patch.
    GlowBottom = Glow(64, 17, Qt::Vertical);
    GlowRight = Glow(17, 64, Qt::Horizontal);
    GlowCorner = Glow(16, 18, Qt::Horizontal);
    Image2 = OriginMark();
    Image3 = ToolMark();
}

void TMainForm::ConnectHandlers() {
    // Each lambda drops the signal's arguments, so the handlers are called without parameters.
    connect(AddCNC, &QAction::triggered, this, [this] { AddCNCExecute(); });
    connect(AddPCB, &QAction::triggered, this, [this] { AddPCBButtonClick(); });
    connect(Exit1, &QAction::triggered, this, &QWidget::close);
    connect(UseBilletDef, &QAction::triggered, this, [this] { UseBilletDefClick(); });
    connect(UseBitmapPreviews, &QAction::triggered, this, [this] { UseBitmapPreviewsClick(); });
    connect(GroupTools, &QAction::triggered, this, [this] { GroupToolsClick(); });
    connect(NextMoveControl, &QAction::triggered, this, [this] { NextMoveControlClick(); });
    connect(SetupParameters1, &QAction::triggered, this, [this] { SetupParameters1Click(); });
    connect(mniVornConnections, &QAction::triggered, this, [this] { mniVornConnectionsClick(); });
    connect(SystemInfo1, &QAction::triggered, this, [this] { SystemInfo1Click(); });
    connect(ClearAllPrograms, &QAction::triggered, this, [this] { ClearAllProgramsClick(); });
    connect(DeleteProgPopup, &QAction::triggered, this, [this] { DeleteProgPopupClick(); });
    connect(ViewProgram1, &QAction::triggered, this, [this] { ViewProgram1Click(); });

    connect(ConnectButt, &QToolButton::clicked, this, [this] { ConnectButtClick(); });
    connect(GoButton, &QToolButton::clicked, this, [this] { GoButtonClick(); });
    connect(StopButton, &QToolButton::clicked, this, [this] { StopButtonClick(); });
    connect(ResetEstopButt, &QToolButton::clicked, this, [this] { ResetEstopButtClick(); });
    connect(TimerStatus, &QTimer::timeout, this, [this] { TimerStatusTimer(); });

    connect(HomeButt, &QPushButton::clicked, this, [this] { HomeButtClick(); });
    // Toggled, not clicked: the keyboard and assistive technology toggle it too.
    connect(JogButton, &QPushButton::toggled, this, [this](bool on) { JogButtonToggled(on); });
    connect(SpindleButton, &QToolButton::clicked, this, [this] { SpindleButtonClick(); });
    connect(FeedOverrideBar, &QSlider::valueChanged, this, [this] { FeedOverrideBarChange(); });
    // Any release on the bar counts, a click on its groove too (see eventFilter).
    FeedOverrideBar->installEventFilter(this);
    // Each lambda captures its own button and reads the tag at click time, so one handler serves
    // all three axes.
    for (QPushButton* datum : {XDatum, YDatum, ZDatum})
        connect(datum, &QPushButton::clicked, this, [this, datum] { XDatumClick(datum->property("tag").toInt()); });
    // SpeedButton1 joins the three Go buttons and passes tag 3.
    for (QPushButton* go : {XCommandGo, YCommandGo, ZCommandGo, SpeedButton1})
        connect(go, &QPushButton::clicked, this, [this, go] { XCommandGoClick(go->property("tag").toInt()); });

    connect(ProgramListBox, &QListWidget::itemClicked, this, [this] { ProgramListBoxClick(); });
    connect(ProgramListBox, &QListWidget::itemDoubleClicked, this, [this] { ProgramListBoxDblClick(); });
    // For a scroll area the position arrives in viewport coordinates, so it is mapped from the
    // viewport to global.
    connect(ProgramListBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { group->popup(ProgramListBox->viewport()->mapToGlobal(at)); });
    connect(ApplyCopiesButton, &QPushButton::clicked, this, [this] { ApplyCopiesButtonClick(); });
    connect(ArrangeButton, &QPushButton::clicked, this, [this] { ArrangeButtonClick(); });
    // idClicked comes from clicks and keys on the buttons, not from setChecked calls in code.
    connect(DisplayModeButtons, &QButtonGroup::idClicked, this, [this] { DisplayModeRadioClick(); });
    connect(ClearProgramsButton, &QPushButton::clicked, this, [this] { ClearProgramsButtonClick(); });
    connect(ClearSelectedButton, &QPushButton::clicked, this, [this] { ClearSelectedButtonClick(); });
    connect(ToolDetails, &QPushButton::clicked, this, [this] { ToolDetailsClick(); });
    // With keyboard tracking off, these fire once editing finishes.
    connect(ProgOffsetX, &QDoubleSpinBox::valueChanged, this, [this] { ProgOffsetXChange(); });
    connect(ProgOffsetY, &QDoubleSpinBox::valueChanged, this, [this] { ProgOffsetYChange(); });
    connect(ProgWidth, &QDoubleSpinBox::valueChanged, this, [this] { ProgWidthChange(); });
    connect(ProgHeight, &QDoubleSpinBox::valueChanged, this, [this] { ProgHeightChange(); });

    // The tree model reports each edit through a plain callback with node, new value, old value
    // and key.
    Paramview->Model().OnParamChanged = [this](int node, const std::string& value, const std::string& old,
                                               const std::string& key) { ParamviewParamChanged(node, value, old, key); };
    // The control calls this while it paints, so the form's layers are drawn over the entities.
    VeCad->OnPaint = [this](QPainter& painter) { VeCadPaint(painter); };
    VeCad->OnMouseDblClk = [this](Qt::MouseButton button, const QPoint& point) {
        // The button is passed on as an int, with the point's window coordinates.
        VeCadMouseDblClk(static_cast<int>(button), point.x(), point.y());
    };
}
