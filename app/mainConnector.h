#pragma once
// The Ethernet set-up dialog: lists the PC's Ethernet adapters from "ipconfig /all", marks those
// active and configured for the controller's network, gives the selected one a free static address
// in that network or returns it to DHCP through "netsh", and checks with "ping" whether the
// controller answers. The three programs are always run by absolute path from the "nettools"
// folder beside the program, never through PATH. The text parsing lives in plain functions that
// take the programs' output, so it can be checked without running anything.
//
// The programs run on threads of their own (a stuck one may take up to the runner's 30 s
// time-out) and their results come back on the GUI thread, so the window stays responsive.
// States of the dialog:
//   idle             the update timer runs; a tick starts a background refresh of the list
//   refreshing       "ipconfig" of a timer tick runs; nothing is locked (the list refreshes every
//                    second and must not blink the buttons); the timer waits for it
//   checking         creation's first list and device check, or Check for device, from the click
//                    to the last program's result: the buttons that start something and the list
//                    are locked and the timer is stopped; Continue (or closing) stops the check
//   changing         Configure or Deconfigure, from the click to the last program's result:
//                    locked as above, and the dialog does not close (Continue is locked too), so a
//                    change of the network settings is never cut off half way
// Transitions: a tick (idle -> refreshing, RefreshConnections), its result (-> idle); a click or
// creation (-> checking or changing, BeginOperation); the end of the operation's last
// continuation (-> idle); closing while idle, refreshing or checking (done, StopPrograms).
// Invariants:
//   1. While an operation runs, no click starts another.
//   2. While Configure or Deconfigure runs, the dialog does not close.
//   3. Configure and Deconfigure act on the adapter selected when the button was pressed, whatever
//      the list shows by the time their programs run.
//   4. Closing the dialog stops every program it still runs; no result reaches a dialog that has
//      closed or gone.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

// One row of the adapter list.
struct TEthernetConnection {
    QString Name; // the connection name that netsh takes
    QString Description;
    QString Active;     // "True" / "False"
    QString Configured; // "True" / "False"; "Unknown" for an inactive adapter
};

// A program's output as lines, split at CR LF, LF or a lone CR.
QStringList SplitOutputLines(const QString& text);
// key: the text before the first ':' without its points, trimmed; value: the text between the
// first and the second ':', trimmed.
void SplitIpconfigLine(const QString& line, QString& key, QString& value);
// The Ethernet adapters of an "ipconfig /all" output; `prefix` is the controller's subnet prefix
// ("a.b.c."). Output in another language (no "Ethernet adapter" line) is read by looser rules.
std::vector<TEthernetConnection> ParseIpconfigAll(const QString& text, const QString& prefix);
// Whether a ping output holds a reply from exactly this address ("Reply from <address>:"), not
// counting replies that report the destination unreachable.
bool PingFoundDevice(const QString& pingText, const QString& address);
// The first host number from `host` up to 254 whose address (prefix + number) does not occur in
// the ipconfig output, passing over `skipHost` (the controller's own); none when all are used.
std::optional<int> NextFreeHost(const QString& ipconfigText, const QString& prefix, int host, int skipHost);
// The controller's host number: the last number of its address.
int ControllerHostNumber();
// A name that can go into name="..." of netsh: not empty, no double quote, no control character.
bool IsUsableConnectionName(const QString& name);
// The cell fill of a row that is not selected: lime for a configured adapter, else white.
QColor ConnectionCellColour(const QString& configured);

// The absolute path of one of the network programs: "<program folder>/nettools/<name>", or in the
// folder set by SetNetToolsFolder.
QString NetToolPath(const QString& name);
// Another folder for the network programs (an absolute path); empty returns to the default.
void SetNetToolsFolder(const QString& folder);

class TfrmMain;
class TNetToolRunner;

// What one run of a network program brought.
struct TNetToolResult {
    bool Ok = false;      // it ran to its end with status 0
    bool Started = false; // it ran to its end (not missing, not stopped at the time-out)
    QString Output;
    QString Error;        // why it did not start, was stopped or failed; empty when Ok
};

class TConnectionGridDelegate : public QStyledItemDelegate {
public:
    explicit TConnectionGridDelegate(TfrmMain* form);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The grid's own way of drawing a cell.
    void PaintDefault(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    TfrmMain* form_;
};

class TfrmMain : public QDialog {
public:
    static constexpr int UpdateIntervalMs = 1000;
    static constexpr int FirstHost = 100;

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    void FormCreate();
    void tmrUpdateTimer();
    void btnActivateClick();
    void btnDectivateClick();
    void btnCheckForDeviceClick();
    void btnCloseClick();
    void strgEthernetConnectionsDrawCell(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index);

    QFrame* Shape1 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    QTableWidget* strgEthernetConnections = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* btnActivate = nullptr;
    QPushButton* btnDectivate = nullptr;
    QPushButton* btnCheckForDevice = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* tmrUpdate = nullptr;
    bool showDialog = false;

    // An operation is under way or a program still runs (tests wait for this to end).
    bool Busy() const;

    // Refused while Configure or Deconfigure runs; otherwise stops what the dialog still runs.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class TNetshOutcome { Success, Exists, Failed };
    class TOperation;
    using TOperationToken = std::shared_ptr<TOperation>;
    using TThen = std::function<void()>;

    // Locks the controls and stops the timer until the last copy of the token has gone; an
    // operation that changes the network settings also keeps the dialog from closing.
    TOperationToken BeginOperation(bool changesNetwork);
    void UpdateLocks();
    bool OperationRunning() const { return operations_ > 0; }
    // Stops every program still running and drops what would have followed it.
    void StopPrograms();

    // Runs ipconfig and rebuilds the list from its output; then `then`.
    void RefreshConnections(TThen then = {});
    // Runs ping and shows whether the controller answered; then `then`.
    void CheckForDevice(TThen then = {});
    void SetBarColour(const QColor& colour);
    // Runs one of the network programs off the GUI thread; `done` gets its result on the GUI thread.
    void RunTool(const QString& name, const QStringList& args, std::function<void(const TNetToolResult&)> done);
    // The adapter of the selected row; false without one, or (with a message) when its name
    // cannot be passed on.
    bool SelectedConnection(TEthernetConnection& connection);
    // Runs netsh; shows its failures and, on success, `successText` and then the device check;
    // `then` gets the outcome once all that is done.
    void RunNetsh(const QStringList& args, const QString& successText, std::function<void(TNetshOutcome)> then);
    // Configure's search: the first free host from `host` on, tried with netsh until one is taken.
    void ConfigureFrom(TOperationToken operation, const TEthernetConnection& connection, int host);

    TConnectionGridDelegate* delegate_ = nullptr;
    std::unique_ptr<TNetToolRunner> tools_;
    int operations_ = 0;
    int changes_ = 0; // of them, those that change the network settings
    bool refreshing_ = false;
    bool stopping_ = false;
};

// Opens the dialog modally over `parent` (the menu item "Ethernet Configuration...").
void RunEthernetConfiguration(QWidget* parent);
