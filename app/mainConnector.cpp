/*
 * Shows the PC's Ethernet connections, tells whether the controller answers, and sets a chosen
 * connection to a fixed address in the controller's network or back to DHCP. Each network program
 * (ipconfig /all, ping, netsh) runs on a thread of its own in TNetToolRunner, and its result comes
 * back to the GUI thread as a continuation. ParseIpconfigAll turns the ipconfig text into table
 * rows, PingFoundDevice reads the ping output, and NextFreeHost picks the address to configure.
 * Each click starts an operation held by shared TOperation tokens: while any token lives, the
 * controls stay locked and the periodic refresh timer stays stopped. Construction starts the timer
 * and runs one refresh followed by one device check.
 */
#include "app/mainConnector.h"

#include "core/ParserQuick.h"
#include "core/ProgramIdentity.h"
#include "platform/wire/ControllerAddress.h"
#include "platform/process/dprocess.h"
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The subnet mask that netsh is given. In the ipconfig output it must begin the Subnet Mask value
// before a connection counts as configured.
const char* const MaskText = "255.255.255.0";
// The state bar is red while no device is found and green once a ping is answered. Lime fills the
// cells of rows whose Configured column says "True".
const QColor BarRed(0xFF, 0x00, 0x00);
const QColor BarGreen(0x00, 0x80, 0x00);
const QColor Lime(0x00, 0xFF, 0x00);

const char* const NotFoundCaption = "No Vorn Device found. Follow the instructions below.";
const char* const FoundCaption = "Vorn Device found. You may continue.";
// The trimmed netsh output is compared with this text as a whole. Configure then tries the next
// host number, and Deconfigure shows the text as a warning.
const char* const ObjectExists = "The object already exists.";

// Read and written only under the mutex. An empty folder makes NetToolPath fall back to the
// program folder's "nettools".
std::mutex toolsFolderMutex;
QString toolsFolder;

// Local 8-bit encoding is the form handed to the network programs as arguments and to the message
// box.
std::string Text(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// An OK-only box with no caption. While it is open, its event loop may deliver the results of
// other programs.
void Message(const QString& text, ui::TMsgIcon icon) {
    ui::Ui().MessageBox(Text(text), "", ui::TMsgButtons::Ok, icon);
}

QFont DialogFont(int pixels) {
    QFont font("Tahoma");
    font.setPixelSize(pixels);
    return font;
}

QLabel* WrappedLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// With auto-default off, Enter does not click whichever button happens to have focus.
QPushButton* Button(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

QStringList SplitOutputLines(const QString& text) {
    QStringList lines;
    for (const std::string& line : SplitTextLines(text.toStdString()))
        lines.append(QString::fromStdString(line));
    return lines;
}

void SplitIpconfigLine(const QString& line, QString& key, QString& value) {
    const qsizetype first = line.indexOf(':');
    if (first < 0) {
        key = QString(line).remove('.').trimmed();
        value.clear();
        return;
    }
    key = line.left(first).remove('.').trimmed();
    const qsizetype second = line.indexOf(':', first + 1);
    value = line.mid(first + 1, second < 0 ? -1 : second - first - 1).trimmed();
}

namespace {

// Reads the lines of one adapter from `at`: they run until a line that is not empty and does not
// begin with two blanks. Returns the index of that line.
qsizetype ReadAdapter(const QStringList& lines, qsizetype at, bool looseKeys, const QString& prefix,
                      TEthernetConnection& row) {
    // A connection counts as active until one of its lines has a Media State key. It counts as
    // configured only when both its address and its mask match.
    bool active = true, addressFound = false, maskFound = false;
    // Empty lines stay inside the block. The first non-empty line without two leading blanks ends
    // it, and its index is returned so the caller resumes there.
    for (; at < lines.size() && (lines[at].isEmpty() || lines[at].startsWith("  ")); ++at) {
        if (lines[at].isEmpty()) continue;
        QString key, value;
        SplitIpconfigLine(lines[at], key, value);
        // Loose keys are matched as upper-case fragments ("DESC", "MED", "IPV4", "SUB"), so that
        // translated key texts can still match. The strict branch below needs the exact English
        // keys.
        if (looseKeys) {
            key = key.toUpper();
            if (key.contains("DESC"))
                row.Description = value;
            else if (key.contains("MED"))
                active = false;
            else if (key.contains("IPV4") && value.startsWith(prefix))
                addressFound = true;
            else if (key.contains("SUB") && value.startsWith(MaskText))
                maskFound = true;
        } else if (key == "Description") {
            row.Description = value;
        } else if (key == "Media State") {
            active = false;
        } else if (key == "IPv4 Address" && value.startsWith(prefix)) {
            addressFound = true;
        } else if (key == "Subnet Mask" && value.startsWith(MaskText)) {
            maskFound = true;
        }
    }
    row.Active = active ? "True" : "False";
    // For example, an inactive connection gives "False" and "Unknown". An active one with the
    // address but not the mask gives "True" and "False".
    row.Configured = !active ? "Unknown" : addressFound && maskFound ? "True" : "False";
    return at;
}

} // namespace

// The first pass takes only headings that begin "Ethernet adapter". The name is the rest of the
// heading with its colons removed, so "Ethernet adapter LAN:" gives "LAN".
std::vector<TEthernetConnection> ParseIpconfigAll(const QString& text, const QString& prefix) {
    const QStringList lines = SplitOutputLines(text);
    std::vector<TEthernetConnection> rows;
    const QString opener = "Ethernet adapter";
    for (qsizetype at = 0; at < lines.size();) {
        if (!lines[at].startsWith(opener)) {
            ++at;
            continue;
        }
        TEthernetConnection row;
        row.Name = lines[at].mid(opener.size() + 1).remove(':').trimmed();
        at = ReadAdapter(lines, at + 1, false, prefix, row);
        rows.push_back(row);
    }
    // The loose pass below runs only when the English headings produced no row at all.
    if (!rows.empty()) return rows;

    // Another language: any line outside an adapter's block that mentions "Ether" opens one.
    for (qsizetype at = 0; at < lines.size();) {
        // Here a heading is any line that does not start with three blanks and contains "Ether".
        // The whole trimmed line becomes the name.
        if (lines[at].startsWith("   ") || !lines[at].contains("Ether")) {
            ++at;
            continue;
        }
        TEthernetConnection row;
        row.Name = lines[at].trimmed();
        at = ReadAdapter(lines, at + 1, true, prefix, row);
        rows.push_back(row);
    }
    return rows;
}

bool PingFoundDevice(const QString& pingText, const QString& address) {
    // The whole address up to its colon: "Reply from 127.0.50.2" must not match a reply from
    // 127.0.50.20, and a reply from the PC's own address that the controller is unreachable
    // is no reply from the controller.
    const QString reply = "Reply from " + address + ":";
    for (const QString& line : SplitOutputLines(pingText))
        if (line.startsWith(reply) && !line.contains("unreachable", Qt::CaseInsensitive)) return true;
    return false;
}

// The search covers host..254 and skips skipHost. The test is on raw text: a number counts as
// taken whenever prefix plus that number appears anywhere in the output, including inside a longer
// address. Past 254 the result is empty.
std::optional<int> NextFreeHost(const QString& ipconfigText, const QString& prefix, int host, int skipHost) {
    for (; host <= 254; ++host)
        if (host != skipHost && !ipconfigText.contains(prefix + QString::number(host))) return host;
    return std::nullopt;
}

// The part after the last dot, as a number. Text that is not a number gives 0.
int ControllerHostNumber() {
    const QString address = ControllerAddress;
    return address.mid(address.lastIndexOf('.') + 1).toInt();
}

// A double quote would end the quoted name= argument of netsh, and control characters are refused
// as well. An empty name is never usable.
bool IsUsableConnectionName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
        if (c == '"' || c.category() == QChar::Other_Control) return false;
    return true;
}

QColor ConnectionCellColour(const QString& configured) {
    return configured == "True" ? Lime : QColor(Qt::white);
}

// The lock is held only for the copy, so the path itself is built outside it.
QString NetToolPath(const QString& name) {
    QString folder;
    {
        std::lock_guard lock(toolsFolderMutex);
        folder = toolsFolder;
    }
    if (folder.isEmpty()) folder = QString::fromStdString(ProgramFolder()) + "/nettools";
    return folder + "/" + name;
}

void SetNetToolsFolder(const QString& folder) {
    std::lock_guard lock(toolsFolderMutex);
    toolsFolder = folder;
}

// All painting of the grid goes through the form's strgEthernetConnectionsDrawCell.
TConnectionGridDelegate::TConnectionGridDelegate(TfrmMain* form) : QStyledItemDelegate(form), form_(form) {}

void TConnectionGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    form_->strgEthernetConnectionsDrawCell(painter, option, index);
}

// The form falls back on this standard painting for selected cells.
void TConnectionGridDelegate::PaintDefault(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
}

// Runs the network programs on threads of their own and hands each result on to the GUI thread.
// A result comes back through a queued call on the runner's own receiver, so a result still
// queued when the runner goes is dropped with it; the runner stops and joins every thread first.
class TNetToolRunner {
public:
    using TDone = std::function<void(const TNetToolResult&)>;

    // Made on the GUI thread, where the results are delivered.
    TNetToolRunner() = default;
    // Every job is told to cancel before any thread is joined, so the programs wind down together
    // rather than one time-out after another. Finish calls still queued die with receiver_.
    ~TNetToolRunner() {
        for (auto& [id, job] : jobs_) job->cancel = true;
        for (auto& [id, job] : jobs_)
            if (job->thread.joinable()) job->thread.join();
    }
    TNetToolRunner(const TNetToolRunner&) = delete;
    TNetToolRunner& operator=(const TNetToolRunner&) = delete;

    bool Idle() const { return jobs_.empty(); }

    // The job is stored in the map before its thread starts, so the raw pointer stays valid until
    // Finish or the destructor removes it. Ids count up from 1 and tie the queued Finish call to
    // its job.
    void Run(const QString& name, const QStringList& args, TDone done) {
        std::vector<std::string> arguments;
        for (const QString& a : args)
            arguments.push_back(Text(a));
        const int id = ++lastId_;
        auto job = std::make_unique<TJob>();
        job->name = name;
        job->done = std::move(done);
        TJob* raw = job.get();
        jobs_.emplace(id, std::move(job));
        // The thread owns copies of everything it reads; it writes only its own job's result,
        // which the GUI thread reads after joining it.
        raw->thread = std::thread([this, raw, id, program = Text(NetToolPath(name)), arguments] {
            // The program is stopped at the capture time-out, or as soon as the cancel flag is
            // set.
            raw->ok = process::RunAndCapture(program, arguments, {process::poNoConsole}, raw->output, raw->result,
                                             process::CaptureTimeoutMs, &raw->cancel);
            // Queued onto receiver_, so Finish runs on the GUI thread. If the runner is gone
            // first, the call is dropped with it.
            QMetaObject::invokeMethod(&receiver_, [this, id] { Finish(id); }, Qt::QueuedConnection);
        });
    }

private:
    struct TJob {
        QString name;
        TDone done;
        std::thread thread;
        std::atomic<bool> cancel{false};
        bool ok = false;
        std::string output;
        process::TCaptureResult result;
    };

    // An id that is no longer in the list is ignored. The thread has already posted this call, so
    // the join returns almost at once.
    void Finish(int id) {
        const auto found = jobs_.find(id);
        if (found == jobs_.end()) return;
        std::unique_ptr<TJob> job = std::move(found->second);
        jobs_.erase(found);
        job->thread.join();
        TNetToolResult result;
        result.Ok = job->ok;
        result.Output = QString::fromLocal8Bit(job->output.data(), static_cast<qsizetype>(job->output.size()));
        // A program stopped by the runner (time-out, endless output) did not run to its end.
        result.Started = job->result.Started && job->result.Error.empty();
        // Only the first reason that applies is reported: the program did not start, then the
        // runner's own error, then a non-zero exit status.
        if (!job->result.Started)
            result.Error = "Could not run " + job->name + ".";
        else if (!job->result.Error.empty())
            result.Error = QString::fromLocal8Bit(job->result.Error.c_str());
        else if (!job->ok)
            result.Error = job->name + " ended with status " + QString::number(job->result.ExitStatus) + ".";
        // Run after the job has left the list: the continuation may start the next program, or
        // show a box whose event loop delivers other results.
        job->done(result);
    }

    // Made on the GUI thread with the runner, which is why queued calls on it run there.
    QObject receiver_;
    std::map<int, std::unique_ptr<TJob>> jobs_;
    int lastId_ = 0;
};

// An operation from the click (or creation) to the result of its last program: the controls are
// locked and the update timer is stopped while any copy of its token lives; the continuations that
// make up the operation each hold one.
class TfrmMain::TOperation {
public:
    // Only the first live operation stops the timer. changes_ counts the operations that alter the
    // network, and those are what keep the dialog from closing.
    TOperation(TfrmMain& form, bool changesNetwork) : form_(form), changesNetwork_(changesNetwork) {
        if (form_.operations_++ == 0) form_.tmrUpdate->stop();
        if (changesNetwork_) ++form_.changes_;
        form_.UpdateLocks();
    }
    // During StopPrograms, dropped continuations release their tokens here. The controls and the
    // timer are then left alone, and StopPrograms settles them. Otherwise the timer restarts only
    // after the last operation ends, and only when no refresh is pending.
    ~TOperation() {
        --form_.operations_;
        if (changesNetwork_) --form_.changes_;
        if (form_.stopping_) return;
        form_.UpdateLocks();
        if (form_.operations_ == 0 && !form_.refreshing_) form_.tmrUpdate->start();
    }
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

private:
    TfrmMain& form_;
    bool changesNetwork_;
};

TfrmMain::TfrmMain(QWidget* parent) : QDialog(parent) {
    setObjectName("frmMain");
    setWindowTitle("Quendal Vorn Connector");
    // Title bar with system menu and close button, with no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(793, 462);
    setFont(DialogFont(16));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    Shape1 = new QFrame(this);
    Shape1->setObjectName("Shape1");
    Shape1->setFixedHeight(41);
    Shape1->setAutoFillBackground(true);
    Shape1->setAccessibleName("Device state");
    Label6 = new QLabel("No connection found.", Shape1);
    Label6->setObjectName("Label6");
    Label6->setFont(DialogFont(21));
    Label6->setAlignment(Qt::AlignCenter);
    QPalette onBar = Label6->palette();
    onBar.setColor(QPalette::WindowText, Qt::white);
    Label6->setPalette(onBar);
    auto* barLayout = new QHBoxLayout(Shape1);
    barLayout->setContentsMargins(8, 0, 8, 0);
    barLayout->addWidget(Label6);
    SetBarColour(BarRed);

    Label2 = WrappedLabel(
        "Label2", "Please connect the ethernet cable to the Quendal device and switch the device on.", this);
    Label1 =
        WrappedLabel("Label1",
                     "The following ethernet connections have been discovered. A connection must be both "
                     "active and configured to comunicate with a Vorn device.",
                     this);
    strgEthernetConnections = new QTableWidget(0, 4, this);
    strgEthernetConnections->setObjectName("strgEthernetConnections");
    strgEthernetConnections->setAccessibleName("Ethernet connections");
    strgEthernetConnections->setHorizontalHeaderLabels({"Name", "Description", "Active", "Configured"});
    strgEthernetConnections->verticalHeader()->hide();
    strgEthernetConnections->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    strgEthernetConnections->horizontalHeader()->setHighlightSections(false);
    strgEthernetConnections->setSelectionBehavior(QAbstractItemView::SelectRows);
    strgEthernetConnections->setSelectionMode(QAbstractItemView::SingleSelection);
    strgEthernetConnections->setEditTriggers(QAbstractItemView::NoEditTriggers);
    strgEthernetConnections->setWordWrap(false);
    strgEthernetConnections->setShowGrid(false); // each cell draws its own border
    // Starting widths only: every refresh resizes the columns to fit their texts.
    const int initialWidths[] = {167, 231, 243, 97};
    for (int column = 0; column < 4; ++column)
        strgEthernetConnections->setColumnWidth(column, initialWidths[column]);
    delegate_ = new TConnectionGridDelegate(this);
    strgEthernetConnections->setItemDelegate(delegate_);
    Label1->setBuddy(strgEthernetConnections);

    Label3 = WrappedLabel("Label3",
                          "If you can see the connection in the list that you wish to use, but it is not "
                          "configured already, select it and press the Configure button below.",
                          this);
    Label4 = WrappedLabel("Label4",
                          "Press Deconfigure to reset a connection to its default Windows settings.", this);
    Label5 = WrappedLabel("Label5", "Once Configured, press 'Check for device' to test connection.", this);

    btnActivate = Button("btnActivate", "Configure", this);
    btnDectivate = Button("btnDectivate", "Deconfigure", this);
    btnCheckForDevice = Button("btnCheckForDevice", "Check for device", this);
    btnClose = Button("btnClose", "Continue", this);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(btnActivate);
    buttons->addWidget(btnDectivate);
    buttons->addWidget(btnCheckForDevice);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 12);
    body->setSpacing(6);
    body->addWidget(Label2);
    body->addWidget(Label1);
    body->addWidget(strgEthernetConnections, 1);
    body->addWidget(Label3);
    body->addWidget(Label4);
    body->addWidget(Label5);
    body->addSpacing(4);
    body->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Shape1);
    layout->addLayout(body, 1);

    tmrUpdate = new QTimer(this);
    tmrUpdate->setObjectName("tmrUpdate");
    tmrUpdate->setInterval(UpdateIntervalMs);
    connect(tmrUpdate, &QTimer::timeout, this, [this] { tmrUpdateTimer(); });
    connect(btnActivate, &QPushButton::clicked, this, [this] { btnActivateClick(); });
    connect(btnDectivate, &QPushButton::clicked, this, [this] { btnDectivateClick(); });
    connect(btnCheckForDevice, &QPushButton::clicked, this, [this] { btnCheckForDeviceClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    // Made before the timer starts and before FormCreate, since both run programs through it.
    tools_ = std::make_unique<TNetToolRunner>();
    tmrUpdate->start();

    FormCreate();
}

// Stops the programs and joins their threads before any member is destroyed.
TfrmMain::~TfrmMain() {
    StopPrograms();
}

void TfrmMain::StopPrograms() {
    // The programs still running are stopped and their threads joined while every member is
    // still there; the continuations they leave unrun only release their operation.
    stopping_ = true;
    // Destroying the old runner cancels and joins its threads and drops its pending continuations.
    // stopping_ keeps their TOperation destructors from touching controls or the timer.
    tools_ = std::make_unique<TNetToolRunner>();
    stopping_ = false;
    // The refresh continuation that would have cleared this flag has just been dropped.
    refreshing_ = false;
    tmrUpdate->stop();
}

// Centres the dialog on the primary screen. The timer restarts here only when nothing else is
// holding it stopped.
void TfrmMain::showEvent(QShowEvent* event) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (!OperationRunning() && !refreshing_) tmrUpdate->start();
    QDialog::showEvent(event);
}

bool TfrmMain::Busy() const {
    return OperationRunning() || !tools_->Idle();
}

// Closing (Continue, Esc or the close button) is refused while netsh may still be changing a
// connection. Any other running program is stopped first, because its result would only reach a
// dialog that has gone.
void TfrmMain::done(int result) {
    // A change of the network settings runs to its end; anything else the dialog was doing stops
    // with it, as its results would only reach a dialog that has gone.
    if (changes_ > 0) return;
    StopPrograms();
    UpdateLocks();
    QDialog::done(result);
}

// Continuations capture copies of this token. The operation ends when the last copy is released,
// whether the chain finished or was dropped.
TfrmMain::TOperationToken TfrmMain::BeginOperation(bool changesNetwork) {
    return std::make_shared<TOperation>(*this, changesNetwork);
}

void TfrmMain::UpdateLocks() {
    const bool busy = OperationRunning();
    for (QWidget* control :
         std::initializer_list<QWidget*>{btnActivate, btnDectivate, btnCheckForDevice, strgEthernetConnections})
        control->setEnabled(!busy);
    // Continue is disabled only by a network change, not by a refresh or a check.
    btnClose->setEnabled(changes_ == 0);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// showDialog starts false so that the first check only sets the bar; every later check also shows
// a box. The token covers both the refresh and the check that follows it.
void TfrmMain::FormCreate() {
    showDialog = false;
    const TOperationToken operation = BeginOperation(false);
    RefreshConnections([this, operation] { CheckForDevice([operation] {}); });
}

// A tick that comes while ipconfig is still running is skipped.
void TfrmMain::tmrUpdateTimer() {
    if (refreshing_) return;
    RefreshConnections();
}

void TfrmMain::btnCheckForDeviceClick() {
    if (OperationRunning()) return;
    const TOperationToken operation = BeginOperation(false);
    CheckForDevice([operation] {});
}

void TfrmMain::btnCloseClick() {
    accept();
}

void TfrmMain::SetBarColour(const QColor& colour) {
    QPalette bar = Shape1->palette();
    bar.setColor(QPalette::Window, colour);
    Shape1->setPalette(bar);
}

void TfrmMain::RunTool(const QString& name, const QStringList& args,
                       std::function<void(const TNetToolResult&)> done) {
    tools_->Run(name, args, std::move(done));
}

void TfrmMain::RefreshConnections(TThen then) {
    // The timer waits for the list: one refresh at a time.
    tmrUpdate->stop();
    refreshing_ = true;
    // This refresh does not lock the controls, so the selection may change while ipconfig runs.
    RunTool("ipconfig", {"/all"}, [this, then](const TNetToolResult& result) {
        refreshing_ = false;
        const std::vector<TEthernetConnection> rows = ParseIpconfigAll(result.Output, ControllerSubnetPrefix);
        // The row selected now, which the operator may have changed while ipconfig ran.
        const QList<QModelIndex> selected = strgEthernetConnections->selectionModel()->selectedRows();
        const int remembered = selected.isEmpty() ? -1 : selected.front().row();
        // Contents are cleared and the row count reset, so removed connections leave no stale
        // rows.
        strgEthernetConnections->clearContents();
        strgEthernetConnections->setRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            const QString cells[] = {rows[r].Name, rows[r].Description, rows[r].Active, rows[r].Configured};
            for (int c = 0; c < 4; ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                item->setTextAlignment(Qt::AlignLeft | Qt::AlignTop); // where the other rows draw their text
                strgEthernetConnections->setItem(r, c, item);
            }
        }

        // Each column becomes as wide as its widest text, header included, plus 8 pixels.
        const QFontMetrics metrics(strgEthernetConnections->font());
        for (int c = 0; c < 4; ++c) {
            int widest = metrics.horizontalAdvance(strgEthernetConnections->horizontalHeaderItem(c)->text());
            for (int r = 0; r < strgEthernetConnections->rowCount(); ++r)
                widest = std::max(widest, metrics.horizontalAdvance(strgEthernetConnections->item(r, c)->text()));
            if (widest + 8 > 0) strgEthernetConnections->setColumnWidth(c, widest + 8);
        }

        // The same row index again; a row that is gone leaves nothing selected.
        if (remembered >= 0 && remembered < strgEthernetConnections->rowCount())
            strgEthernetConnections->selectRow(remembered);
        else
            strgEthernetConnections->clearSelection();
        // When an operation is running, its last TOperation restarts the timer instead.
        if (!OperationRunning()) tmrUpdate->start();
        if (then) then();
    });
}

void TfrmMain::CheckForDevice(TThen then) {
    // Its exit status says nothing here.
    RunTool("ping", {ControllerAddress, "-w", "500"}, [this, then](const TNetToolResult& result) {
        if (PingFoundDevice(result.Output, ControllerAddress)) {
            if (showDialog) Message("Vorn Device Found! Press Close to continue.", ui::TMsgIcon::Information);
            Label6->setText(FoundCaption);
            Label2->hide();
            SetBarColour(BarGreen);
        } else {
            if (showDialog) Message("Vorn Device NOT Found!", ui::TMsgIcon::Warning);
            Label6->setText(NotFoundCaption);
            Label2->show();
            SetBarColour(BarRed);
        }
        showDialog = true;
        if (then) then();
    });
}

// When no row is selected the answer is false and no message is shown. Only the Name and Active
// cells are read.
bool TfrmMain::SelectedConnection(TEthernetConnection& connection) {
    const QList<QModelIndex> selected = strgEthernetConnections->selectionModel()->selectedRows();
    if (selected.isEmpty()) return false;
    const int row = selected.front().row();
    connection.Name = strgEthernetConnections->item(row, 0)->text();
    connection.Active = strgEthernetConnections->item(row, 2)->text();
    if (IsUsableConnectionName(connection.Name)) return true;
    Message(
        "The name of the selected connection holds a double quote or a control character, so it cannot be "
        "passed to netsh.",
        ui::TMsgIcon::Warning);
    return false;
}

// The order of checks: not started means Failed with the error; output that mentions
// "administrator" means Failed with that text; a good exit with no output shows successText, runs
// a device check, then reports Success; output that is exactly ObjectExists is left to the caller
// to report; anything else is shown as a warning.
void TfrmMain::RunNetsh(const QStringList& args, const QString& successText,
                        std::function<void(TNetshOutcome)> then) {
    RunTool("netsh", args, [this, successText, then](const TNetToolResult& result) {
        const QString text = result.Output.trimmed();
        if (!result.Started) {
            Message(result.Error, ui::TMsgIcon::Error);
            return then(TNetshOutcome::Failed);
        }
        if (text.contains("administrator")) {
            Message(text, ui::TMsgIcon::Warning);
            return then(TNetshOutcome::Failed);
        }
        if (result.Ok && text.isEmpty()) {
            Message(successText, ui::TMsgIcon::Information);
            return CheckForDevice([then] { then(TNetshOutcome::Success); });
        }
        if (text == ObjectExists) return then(TNetshOutcome::Exists);
        Message(text.isEmpty() ? result.Error : text, ui::TMsgIcon::Warning);
        then(TNetshOutcome::Failed);
    });
}

void TfrmMain::btnActivateClick() {
    if (OperationRunning()) return;
    // From here to the end of the search: a question box runs its own event loop, and the list
    // must not change under the operation.
    const TOperationToken operation = BeginOperation(true);
    TEthernetConnection connection;
    if (!SelectedConnection(connection)) return;
    if (connection.Active == "False" &&
        ui::Ui().MessageBox("The selected connection appears to be inactive. Do you wish to continue?", "",
                            ui::TMsgButtons::OkCancel, ui::TMsgIcon::Question) != ui::TMsgResult::Ok)
        return;
    // The search for a free address starts at FirstHost.
    ConfigureFrom(operation, connection, FirstHost);
}

// ipconfig runs again on every attempt, so any address set in the meantime counts as taken. If the
// host found is 5 and netsh answers ObjectExists, the next attempt searches from 6. The chain ends
// at 254 at the latest, and its token travels with every attempt.
void TfrmMain::ConfigureFrom(TOperationToken operation, const TEthernetConnection& connection, int host) {
    RunTool("ipconfig", {"/all"}, [this, operation, connection, host](const TNetToolResult& addresses) {
        const QString prefix = ControllerSubnetPrefix;
        // The controller's own host number is never given to the PC.
        const std::optional<int> free = NextFreeHost(addresses.Output, prefix, host, ControllerHostNumber());
        if (!free) {
            Message("No free address found in the controller's network.", ui::TMsgIcon::Warning);
            return;
        }
        const QStringList args = {"interface",
                                  "ip",
                                  "set",
                                  "address",
                                  "name=\"" + connection.Name + "\"",
                                  "static",
                                  prefix + QString::number(*free),
                                  MaskText};
        const QString successText =
            "The ethernet connection \"" + connection.Name + "\" appears to have been configured with success.";
        RunNetsh(args, successText, [this, operation, connection, next = *free + 1](TNetshOutcome outcome) {
            if (outcome == TNetshOutcome::Exists) ConfigureFrom(operation, connection, next);
        });
    });
}

void TfrmMain::btnDectivateClick() {
    if (OperationRunning()) return;
    const TOperationToken operation = BeginOperation(true);
    TEthernetConnection connection;
    if (!SelectedConnection(connection)) return;
    // Deconfigure gives the connection back to DHCP instead of a fixed address.
    const QStringList args = {"interface", "ip", "set", "address", "name=\"" + connection.Name + "\"",
                              "dhcp"};
    const QString successText = "The ethernet connection \"" + connection.Name +
                                "\" appears to have been deconfigured with success. It may now be used as a "
                                "normal Windows port.";
    RunNetsh(args, successText, [operation](TNetshOutcome outcome) {
        if (outcome == TNetshOutcome::Exists) Message(ObjectExists, ui::TMsgIcon::Warning);
    });
}

void TfrmMain::strgEthernetConnectionsDrawCell(QPainter* painter, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) {
    // Selected cells keep the standard highlight. All others are filled by their row's Configured
    // value and outlined, since the grid lines are switched off.
    if (option.state & QStyle::State_Selected) {
        delegate_->PaintDefault(painter, option, index);
        return;
    }
    const QString configured = index.sibling(index.row(), 3).data().toString();
    painter->save();
    painter->fillRect(option.rect, ConnectionCellColour(configured));
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    // Greyed with the rest of the dialog while an operation holds the list.
    painter->setPen((option.state & QStyle::State_Enabled) ? QColor(Qt::black)
                                                           : option.palette.color(QPalette::Disabled, QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(2, 2, -2, -2), Qt::AlignLeft | Qt::AlignTop,
                      index.data().toString());
    painter->restore();
}

// Modal. When exec returns, the dialog's destructor stops any programs still running.
void RunEthernetConfiguration(QWidget* parent) {
    TfrmMain dialog(parent);
    dialog.exec();
}
