// The controls of the wizard's seven pages and of the panel around them.

#include "pcbwizard/gui/GerberWizForm.h"
#include "pcbwizard/gui/WizardPreview.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// This is the fixed width of the right column and of every page's picture strip; the preview takes
// the rest of the window.
constexpr int PanelWidth = 224;
constexpr int StripHeight = 54;
// This is the upper bound of every number field made by CreateFloatEdit.
constexpr double EditLimit = 99999.999;

// The array is indexed by TPage; CreatePages pairs entry i with page i, so the order must follow
// the enum.
const char* const InformationTexts[TGWizForm::PageCount] = {
    "Select the Gerber file you wish to machine. Note that the file must be RS-274X format.There is no need to create "
    "NC drill files as drilling operations are generated automatically from the Gerber file.",
    "Set the size of the circuit board you are using here. If machining double sided boards, you must keep this size "
    "the same.",
    "Choose whether this circuit is the top (component side) or bottom (Solder side) of the board. Note that the board "
    "is reversed in the X or Y axis when machining double- sided.",
    "Generates a toolpath around the circuit tracks and pads - shown in the viewer as a white line.",
    "Choose which drilling operation groups you wish to perform by clicking the check boxes. If you have created an NC "
    "drill file you may also load it now.",
    "Select the Spindle Speed and cutting feed for each tool used.",
    "Now, create the G-Code program to CNC machine your circuit board.",
};

// Both colours are shared by the page strips and the side icons.
const QColor BoardGreen(0, 101, 14), CopperColour(227, 142, 65);

// The picture strip at the top of a page: a piece of board with its step number.
QPixmap PageStrip(int Index) {
    // The gradient fills every pixel of the strip, so the uninitialised pixmap needs no clearing
    // first.
    QPixmap strip(PanelWidth, StripHeight);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, StripHeight);
    background.setColorAt(0, BoardGreen.lighter(130));
    background.setColorAt(1, BoardGreen.darker(140));
    p.fillRect(strip.rect(), background);
    p.setPen(QPen(CopperColour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The first track's height steps with the page: Index % 3 gives 0, 6 or 12, so y0 is 14, 20 or
    // 26, and neighbouring steps look different.
    const int y0 = 14 + (Index % 3) * 6;
    p.drawPolyline(QPolygon({{70, y0}, {110, y0}, {125, y0 + 15}, {PanelWidth - 10, y0 + 15}}));
    p.drawPolyline(QPolygon({{70, StripHeight - 10}, {150, StripHeight - 10}, {165, StripHeight - 25}}));
    p.setBrush(CopperColour);
    // Copper pads of radius 5 sit at the ends of both tracks.
    for (const QPoint c : {QPoint(70, y0), QPoint(PanelWidth - 10, y0 + 15), QPoint(70, StripHeight - 10),
                           QPoint(165, StripHeight - 25)})
        p.drawEllipse(c, 5, 5);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    // The same centres get black holes of radius 2, drawn without an outline after the pen is
    // cleared.
    for (const QPoint c : {QPoint(70, y0), QPoint(PanelWidth - 10, y0 + 15), QPoint(70, StripHeight - 10),
                           QPoint(165, StripHeight - 25)})
        p.drawEllipse(c, 2, 2);
    // The step number in a white disc.
    p.setBrush(Qt::white);
    // The disc is centred at (28, 27) with radius 19, so its box runs from 9 to 47; the text
    // rectangle below matches that box.
    p.drawEllipse(QPoint(28, StripHeight / 2), 19, 19);
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSize(16);
    p.setFont(font);
    p.setPen(BoardGreen.darker(150));
    // The step shown is Index + 1; for example, CutterTab (3) shows 4.
    p.drawText(QRect(9, StripHeight / 2 - 19, 38, 38), Qt::AlignCenter, QString::number(Index + 1));
    return strip;
}

// Pictures of the side buttons: the board seen from the side with the copper up or down.
QIcon SideIcon(bool solder) {
    QPixmap icon(48, 32);
    // The icon starts transparent, so only the board, copper and cutter are drawn.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.fillRect(QRect(4, 13, 40, 7), BoardGreen);
    // The board strip spans y 13 to 19. Component-side copper sits above it (y 9 to 12) and
    // solder-side copper below it (y 20 to 23), while the cutter line always comes from the top.
    p.fillRect(QRect(8, solder ? 20 : 9, 10, 4), CopperColour);
    p.fillRect(QRect(26, solder ? 20 : 9, 14, 4), CopperColour);
    p.setPen(QPen(Qt::darkGray, 2));
    p.drawLine(24, 1, 24, 8); // the cutter comes from above
    return QIcon(icon);
}

// Rows whose caption does not fit beside its field put the field under it.
QFormLayout* FormRows(QWidget* parent = nullptr) {
    auto* form = new QFormLayout(parent);
    // WrapLongRows puts the field under its caption only when both do not fit in the 224-pixel
    // column.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    return form;
}

QLabel* Caption(const char* text, QWidget* buddy) {
    auto* label = new QLabel(text);
    // With the field as buddy, the caption's shortcut moves focus to the field.
    label->setBuddy(buddy);
    return label;
}

QLabel* RedPanel(const char* name, const char* text) {
    auto* panel = new QLabel(text);
    panel->setObjectName(name);
    panel->setWordWrap(true);
    panel->setAlignment(Qt::AlignCenter);
    panel->setMargin(4);
    panel->setStyleSheet("QLabel { background: #c00000; color: white; font-weight: bold; }");
    // Red panels are hidden when made; the code that needs them shows them and sets their text.
    panel->hide();
    return panel;
}

} // namespace

QComboBox* TGWizForm::CreateToolChoice(QWidget* Parent, const char* Name) {
    auto* choice = new QComboBox(Parent);
    choice->setObjectName(Name);
    // Item i holds tool i + 1, so index = tool - 1; LastCutter, SetLastCutter and the combos'
    // start indices rely on this.
    for (int tool = 1; tool <= MaxToolNumber; ++tool) choice->addItem(QString::number(tool));
    choice->setFixedWidth(58);
    choice->setAccessibleName("Tool No.");
    return choice;
}

QDoubleSpinBox* TGWizForm::CreateFloatEdit(QWidget* Parent, const char* Name, double Minimum, double Value) {
    auto* edit = new QDoubleSpinBox(Parent);
    edit->setObjectName(Name);
    edit->setDecimals(3);
    edit->setSingleStep(1);
    // The range is set before the value, so Value is clamped to Minimum through EditLimit and not
    // to QDoubleSpinBox's default range of 0 to 99.99.
    edit->setRange(Minimum, EditLimit);
    edit->setValue(Value);
    edit->setFixedWidth(82);
    return edit;
}

QWidget* TGWizForm::CreatePage(int Index, const char* Name, const char* Information, QWidget* Body) {
    // Each page is a picture strip on top, the body taking all spare height (stretch 1), and a
    // white information box at the bottom; its parts are named after Name so they can be found by
    // object name.
    auto* page = new QWidget;
    page->setObjectName(Name);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* strip = new QLabel;
    strip->setObjectName(QString(Name) + "Strip");
    strip->setPixmap(PageStrip(Index));
    strip->setFixedHeight(StripHeight);
    layout->addWidget(strip);
    layout->addWidget(Body, 1);

    auto* info = new QFrame;
    info->setObjectName(QString(Name) + "Info");
    info->setFrameShape(QFrame::StyledPanel);
    // autoFillBackground paints the Window role, so the white palette gives the box its white
    // background whatever the style.
    info->setAutoFillBackground(true);
    QPalette palette = info->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    info->setPalette(palette);
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(6, 6, 6, 6);
    auto* sign = new QLabel;
    // The information sign comes from the current style, so it matches the platform's message
    // boxes.
    sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
    sign->setAlignment(Qt::AlignTop);
    sign->setAccessibleName("Information");
    auto* text = new QLabel(Information);
    text->setObjectName(QString(Name) + "InfoText");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    infoLayout->addWidget(sign, 0, Qt::AlignTop);
    infoLayout->addWidget(text, 1);
    layout->addWidget(info);
    return page;
}

QWidget* TGWizForm::CreateLoadGerberPage() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    LoadButt = new QPushButton("Read Gerber File", body);
    LoadButt->setObjectName("LoadButt");
    LoadButt->setMinimumHeight(32);
    layout->addWidget(LoadButt);
    layout->addStretch();
    // Reading the file is left to LoadButtClick; this page has no other control.
    connect(LoadButt, &QPushButton::clicked, this, &TGWizForm::LoadButtClick);
    return body;
}

QWidget* TGWizForm::CreateSetupBilletPage() {
    auto* body = new QWidget;
    // The form layout gets body as its parent here, so no separate addLayout is needed.
    auto* layout = FormRows(body);
    // Board fields show 5 until the board is first updated; a board always has a size.
    XBilletEdit = CreateFloatEdit(body, "XBilletEdit", MinBoardSize, 5);
    YBilletEdit = CreateFloatEdit(body, "YBilletEdit", MinBoardSize, 5);
    ZBilletEdit = CreateFloatEdit(body, "ZBilletEdit", MinBoardSize, 5);
    XBilletEdit->setAccessibleName("Width (X)");
    YBilletEdit->setAccessibleName("Height (Y)");
    ZBilletEdit->setAccessibleName("Z");
    layout->addRow(Caption("Width (X)", XBilletEdit), XBilletEdit);
    layout->addRow(Caption("Height (Y)", YBilletEdit), YBilletEdit);
    layout->addRow(Caption("Z", ZBilletEdit), ZBilletEdit);
    AutoSizeButt = new QPushButton("Auto Size", body);
    AutoSizeButt->setObjectName("AutoSizeButt");
    layout->addRow(AutoSizeButt);
    // valueChanged fires on every step and every typed change, including the host's sets in
    // SetBilletSize, which raises DisableEditEvents around them.
    connect(XBilletEdit, &QDoubleSpinBox::valueChanged, this, &TGWizForm::XBilletEditChange);
    connect(YBilletEdit, &QDoubleSpinBox::valueChanged, this, &TGWizForm::YBilletEditChange);
    connect(ZBilletEdit, &QDoubleSpinBox::valueChanged, this, &TGWizForm::ZBilletEditChange);
    connect(AutoSizeButt, &QPushButton::clicked, this, &TGWizForm::AutoSizeButtClick);
    return body;
}

QWidget* TGWizForm::CreateSelectSidePage() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    auto* sides = new QHBoxLayout;
    // Auto-exclusive, checkable tool buttons with the same parent behave like radio buttons:
    // checking one unchecks the other.
    const auto sideButton = [body](const char* name, const char* text, bool solder) {
        auto* button = new QToolButton(body);
        button->setObjectName(name);
        button->setText(text);
        button->setIcon(SideIcon(solder));
        button->setIconSize(QSize(48, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setMinimumWidth(96);
        return button;
    };
    ComponentSideButt = sideButton("ComponentSideButt", "Component Side", false);
    SolderSideButt = sideButton("SolderSideButt", "Solder Side", true);
    // The component side is the starting choice.
    ComponentSideButt->setChecked(true);
    sides->addWidget(ComponentSideButt);
    sides->addWidget(SolderSideButt);
    layout->addLayout(sides);
    TurnRadioGroup = new QGroupBox(" Turn the board: ", body);
    TurnRadioGroup->setObjectName("TurnRadioGroup");
    TurnRadioGroup->setToolTip("Specify which way to turn the board when solder side is selected");
    auto* turn = new QVBoxLayout(TurnRadioGroup);
    TurnHorizontally = new QRadioButton("Horizontally in the X axis", TurnRadioGroup);
    TurnHorizontally->setObjectName("TurnHorizontally");
    TurnVertically = new QRadioButton("Vertically in the Yaxis", TurnRadioGroup);
    TurnVertically->setObjectName("TurnVertically");
    // The radio buttons are exclusive within their group box, and horizontal is the starting turn.
    TurnHorizontally->setChecked(true);
    turn->addWidget(TurnHorizontally);
    turn->addWidget(TurnVertically);
    layout->addWidget(TurnRadioGroup);
    layout->addStretch();
    // All four buttons go to one handler, so the side and the turn are applied in one place.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{ComponentSideButt, SolderSideButt,
                                                                      TurnHorizontally, TurnVertically})
        connect(b, &QAbstractButton::clicked, this, &TGWizForm::ComponentSideButtClick);
    return body;
}

QWidget* TGWizForm::CreateCutterPage() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    // This form has no parent; it is owned by layout once addLayout adds it.
    auto* form = FormRows();
    CutterToolCombo = CreateToolChoice(body, "CutterToolCombo");
    // The model's tool number is 1-based and the combo index 0-based.
    CutterToolCombo->setCurrentIndex(model_.Settings.CutterTool - 1);
    form->addRow(Caption("Tool No.", CutterToolCombo), CutterToolCombo);
    // Depths and the retract height are never negative, the cutter never of no size.
    DepthEdit = CreateFloatEdit(body, "DepthEdit", 0, model_.Settings.CutDepth);
    DepthEdit->setAccessibleName("Cutting Depth");
    // The retract field starts at 0, not at a model value; the host sets it through
    // SetLastRetract.
    RetractHeightEdit = CreateFloatEdit(body, "RetractHeightEdit", 0, 0);
    RetractHeightEdit->setAccessibleName("Retract Safe Height");
    // The 0.01 minimum keeps the cutter from having no size.
    DiamEdit = CreateFloatEdit(body, "DiamEdit", 0.01, model_.Settings.CutterDiameter);
    DiamEdit->setAccessibleName("Cutter Diameter");
    form->addRow(Caption("Cutting Depth", DepthEdit), DepthEdit);
    form->addRow(Caption("Retract Safe Height", RetractHeightEdit), RetractHeightEdit);
    form->addRow(Caption("Cutter Diameter", DiamEdit), DiamEdit);
    layout->addLayout(form);

    MorePasses = new QCheckBox("Additional isolation gap passes", body);
    MorePasses->setObjectName("MorePasses");
    layout->addWidget(MorePasses);
    auto* passes = FormRows();
    PercentCombo = new QComboBox(body);
    PercentCombo->setObjectName("PercentCombo");
    // This gives the nine choices 10 to 90 in steps of 10, starting at 80.
    for (int percent = 10; percent <= 90; percent += 10) PercentCombo->addItem(QString::number(percent));
    PercentCombo->setCurrentText("80");
    PercentCombo->setAccessibleName("% of cutter diameter");
    PassesCombo = new QComboBox(body);
    PassesCombo->setObjectName("PassesCombo");
    // There is one choice per pass count from 1 to MaxIsolationPasses, all visible without
    // scrolling, starting at 1.
    for (int pass = 1; pass <= MaxIsolationPasses; ++pass) PassesCombo->addItem(QString::number(pass));
    PassesCombo->setMaxVisibleItems(MaxIsolationPasses);
    PassesCombo->setCurrentIndex(0);
    PassesCombo->setAccessibleName("Number of passes");
    PercentLabel = Caption("% of cutter diameter", PercentCombo);
    PassesLabel = Caption("Number of passes", PassesCombo);
    passes->addRow(PercentLabel, PercentCombo);
    passes->addRow(PassesLabel, PassesCombo);
    layout->addLayout(passes);

    CalculateButt = new QPushButton(CalculateCaption, body);
    CalculateButt->setObjectName("CalculateButt");
    layout->addWidget(CalculateButt);
    // Both panels start hidden, as RedPanel makes them.
    CalculatingPanel = RedPanel("CalculatingPanel", CalculatingText);
    WarningPanel = RedPanel("WarningPanel", IsolationWarningText);
    WarningPanel->setToolTip(IsolationWarningHint);
    layout->addWidget(CalculatingPanel);
    layout->addWidget(WarningPanel);
    layout->addStretch();

    connect(CutterToolCombo, &QComboBox::currentIndexChanged, this, &TGWizForm::CutterPathToolChange);
    // The depth goes straight into the model; the other fields go through handlers.
    connect(DepthEdit, &QDoubleSpinBox::valueChanged, this, [this](double v) { model_.Settings.CutDepth = v; });
    connect(RetractHeightEdit, &QDoubleSpinBox::valueChanged, this, &TGWizForm::RetractHeightEditChange);
    connect(DiamEdit, &QDoubleSpinBox::valueChanged, this, &TGWizForm::DiamEditChange);
    connect(MorePasses, &QCheckBox::clicked, this, &TGWizForm::MorePassesClick);
    connect(PercentCombo, &QComboBox::currentIndexChanged, this, &TGWizForm::PassChoiceChange);
    connect(PassesCombo, &QComboBox::currentIndexChanged, this, &TGWizForm::PassChoiceChange);
    connect(CalculateButt, &QPushButton::clicked, this, &TGWizForm::CalculateButtClick);
    return body;
}

QWidget* TGWizForm::CreateDrillsPage() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    auto* buttons = new QHBoxLayout;
    ReadDrillButt = new QPushButton("Read Drill File", body);
    ReadDrillButt->setObjectName("ReadDrillButt");
    ReadDrillButt->setToolTip("Load a drilling file (clears auto-drill positions)");
    AutoDrillButt = new QPushButton("Auto Drill", body);
    AutoDrillButt->setObjectName("AutoDrillButt");
    AutoDrillButt->setToolTip("Auto-calculate drilling operations");
    // Auto Drill stays disabled until code elsewhere enables it.
    AutoDrillButt->setEnabled(false);
    buttons->addWidget(ReadDrillButt);
    buttons->addWidget(AutoDrillButt);
    layout->addLayout(buttons);
    auto* form = FormRows();
    DrillDepthEdit = CreateFloatEdit(body, "DrillDepthEdit", 0, model_.Settings.DrillDepth);
    DrillDepthEdit->setAccessibleName("Drilling Depth");
    form->addRow(Caption("Drilling Depth", DrillDepthEdit), DrillDepthEdit);
    layout->addLayout(form);
    auto* pilot = new QHBoxLayout;
    PilotOnlyCheck = new QCheckBox("Pilot Drill Only:", body);
    PilotOnlyCheck->setObjectName("PilotOnlyCheck");
    // The pilot settings start from the model, the tool through the same tool - 1 index rule.
    PilotOnlyCheck->setChecked(model_.Settings.PilotOnly);
    PilotToolCombo = CreateToolChoice(body, "PilotToolCombo");
    PilotToolCombo->setCurrentIndex(model_.Settings.PilotTool - 1);
    PilotToolLabel = Caption("Tool No.", PilotToolCombo);
    PilotToolLabel->setObjectName("PilotToolLabel");
    layout->addWidget(PilotOnlyCheck);
    pilot->addSpacing(20);
    pilot->addWidget(PilotToolLabel);
    pilot->addWidget(PilotToolCombo);
    pilot->addStretch();
    layout->addLayout(pilot);

    DrillScrollBox = new QScrollArea(body);
    DrillScrollBox->setObjectName("DrillScrollBox");
    DrillScrollBox->setAccessibleName("Drill groups");
    DrillRows = new QWidget;
    DrillRows->setObjectName("DrillRows");
    DrillScrollBox->setWidget(DrillRows);
    // A resizable content widget follows the viewport's width, and the horizontal bar is off, so
    // rows never scroll sideways.
    DrillScrollBox->setWidgetResizable(true);
    DrillScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(DrillScrollBox, 1);

    connect(ReadDrillButt, &QPushButton::clicked, this, &TGWizForm::ReadDrillButtClick);
    connect(AutoDrillButt, &QPushButton::clicked, this, &TGWizForm::AutoDrillButtClick);
    // The drilling depth goes straight into the model, like the cutting depth.
    connect(DrillDepthEdit, &QDoubleSpinBox::valueChanged, this, [this](double v) { model_.Settings.DrillDepth = v; });
    connect(PilotOnlyCheck, &QCheckBox::clicked, this, &TGWizForm::PilotOnlyClick);
    // The pilot combo shares the cutter combo's handler.
    connect(PilotToolCombo, &QComboBox::currentIndexChanged, this, &TGWizForm::CutterPathToolChange);
    return body;
}

QWidget* TGWizForm::CreateSpeedFeedPage() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    // The page is only a scroll area; BuildSpeedFeedList fills SpeedRows with one row per tool.
    SpeedScrollBox = new QScrollArea(body);
    SpeedScrollBox->setObjectName("SpeedScrollBox");
    SpeedScrollBox->setAccessibleName("Speeds and feeds");
    SpeedRows = new QWidget;
    SpeedRows->setObjectName("SpeedRows");
    SpeedScrollBox->setWidget(SpeedRows);
    SpeedScrollBox->setWidgetResizable(true);
    SpeedScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(SpeedScrollBox, 1);
    return body;
}

QWidget* TGWizForm::CreateCNCOutPage() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    const auto check = [body](const char* name, const char* text, bool checked) {
        auto* box = new QCheckBox(text, body);
        box->setObjectName(name);
        box->setChecked(checked);
        return box;
    };
    // Output of the cutter path and spot drilling start on; drilling and CCW cutting start off.
    CutterPathCheck = check("CutterPathCheck", "Output cutter path", true);
    SpotDrillCheck = check("SpotDrillCheck", "Spot drill all holes", true);
    SpotDrillCheck->setToolTip("Spot each hole with the same track cutter");
    DrillingCheck = check("DrillingCheck", "Output drilling operation", false);
    CutCCWCheck = check("CutCCWCheck", "Cut CCW around tracks", false);
    for (QCheckBox* box : {CutterPathCheck, SpotDrillCheck, DrillingCheck, CutCCWCheck}) layout->addWidget(box);

    auto* panel = new QFrame(body);
    panel->setObjectName("CreateFNCLbl");
    panel->setFrameShape(QFrame::StyledPanel);
    auto* panelLayout = new QVBoxLayout(panel);
    SaveFNCCheck = new QCheckBox("Save new FNC File", panel);
    SaveFNCCheck->setObjectName("SaveFNCCheck");
    SaveFNCCheck->setChecked(true);
    panelLayout->addWidget(SaveFNCCheck);
    // The panel is hidden standalone; PrepareHostedWizard shows it through CreateFNCLbl.
    panel->hide();
    CreateFNCLbl = panel;
    layout->addWidget(panel);

    CreateCNCButt = new QPushButton("Create CNC", body);
    CreateCNCButt->setObjectName("CreateCNCButt");
    CreateCNCButt->setMinimumHeight(32);
    RestartButt = new QPushButton("Restart", body);
    RestartButt->setObjectName("RestartButt");
    RestartButt->setToolTip("Restart the wizard from the beginning");
    layout->addWidget(CreateCNCButt);
    layout->addWidget(RestartButt);
    layout->addStretch();

    // All five boxes, SaveFNCCheck included, share one handler; clicked fires only on the
    // operator's clicks, which is why the property setters call it directly.
    for (QCheckBox* box : {CutterPathCheck, SpotDrillCheck, DrillingCheck, CutCCWCheck, SaveFNCCheck})
        connect(box, &QCheckBox::clicked, this, &TGWizForm::CutterPathCheckClick);
    connect(CreateCNCButt, &QPushButton::clicked, this, &TGWizForm::CreateCNCButtClick);
    connect(RestartButt, &QPushButton::clicked, this, &TGWizForm::RestartButtClick);
    return body;
}

void TGWizForm::CreatePages() {
    // The window is the preview on the left, taking all spare width, and a fixed column on the
    // right with the pages, the red panel, navigation, the file name and progress.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    GLSceneViewer = new TWizardPreview(this);
    outer->addWidget(GLSceneViewer, 1);

    auto* right = new QWidget(this);
    right->setObjectName("RightPanel");
    right->setFixedWidth(PanelWidth);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(4);
    PageControl = new QStackedWidget(right);
    PageControl->setObjectName("PageControl");
    // The page builders run in array order while the array is initialised, each setting its member
    // controls and connections before any page is added.
    const std::pair<const char*, QWidget*> pages[PageCount] = {
        {"LoadGerberTab", CreateLoadGerberPage()}, {"SetupBilletTab", CreateSetupBilletPage()},
        {"SelectSideTab", CreateSelectSidePage()}, {"CutterTab", CreateCutterPage()},
        {"DrillsTab", CreateDrillsPage()},         {"SpeedFeedTab", CreateSpeedFeedPage()},
        {"CNCOutTab", CreateCNCOutPage()},
    };
    for (int i = 0; i < PageCount; ++i)
        PageControl->addWidget(CreatePage(i, pages[i].first, InformationTexts[i], pages[i].second));
    column->addWidget(PageControl, 1);
    // The panel's text starts empty and is set when it is shown.
    RefusedPanel = RedPanel("RefusedPanel", "");
    RefusedPanel->setAccessibleName("No program for this board");
    column->addWidget(RefusedPanel);

    NavPanel = new QWidget(right);
    NavPanel->setObjectName("NavPanel");
    auto* nav = new QHBoxLayout(NavPanel);
    nav->setContentsMargins(4, 0, 4, 0);
    PrevButt = new QPushButton(PrevCaption, NavPanel);
    PrevButt->setObjectName("PrevButt");
    NextButt = new QPushButton(NextCaption, NavPanel);
    NextButt->setObjectName("NextButt");
    nav->addWidget(PrevButt);
    nav->addWidget(NextButt);
    column->addWidget(NavPanel);

    // A single space keeps the label one line high before any file is loaded.
    FileNameLbl = new QLabel(" ", right);
    FileNameLbl->setObjectName("FileNameLbl");
    FileNameLbl->setFrameShape(QFrame::StyledPanel);
    FileNameLbl->setAccessibleName("Gerber file");
    FileNameLbl->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(FileNameLbl);
    ProgressBar = new QProgressBar(right);
    ProgressBar->setObjectName("ProgressBar");
    // The 0 to 100 range is the one job_'s ProgressChanged feeds, through the constructor's
    // connect.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(14);
    ProgressBar->setToolTip("File read progress status");
    ProgressBar->setAccessibleName("File read progress status");
    CancelButt = new QPushButton("Cancel", right);
    CancelButt->setObjectName("CancelButt");
    CancelButt->setToolTip("Stop reading or calculating");
    CancelButt->hide(); // shown while the wizard works
    auto* progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->addWidget(ProgressBar, 1);
    progressRow->addWidget(CancelButt);
    column->addLayout(progressRow);
    // This only asks the running job to stop; the buttons return when the job ends.
    connect(CancelButt, &QPushButton::clicked, this, &TGWizForm::CancelWork);
    outer->addWidget(right);

    connect(PrevButt, &QPushButton::clicked, this, &TGWizForm::PrevButtClick);
    // Next has a single slot that chooses at click time, so SetNextCalculates can switch its
    // meaning without reconnecting.
    connect(NextButt, &QPushButton::clicked, this, [this] {
        if (nextCalculates_)
            CalculateButtClick();
        else
            NextButtClick();
    });
}
