#pragma once
// The UI service on Qt widgets. Create it on the GUI thread once the application object exists and
// install it with SetUi (or a TUiGuard). Calls from other threads run on the GUI thread and wait
// there for the answer, so the GUI thread must keep its event loop (or PumpMessages) going while a
// worker asks; it must never wait for that worker at the same time.

#include "platform/ui/UiService.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

class QObject;
class QProgressDialog;

namespace ui {

// Runs fn on the GUI thread and returns when it has run. Runs it at once when called on the GUI
// thread or when there is no application object.
void RunOnGuiThread(const std::function<void()>& fn);

template <typename F>
auto OnGuiThread(F fn) -> decltype(fn()) {
    if constexpr (std::is_void_v<decltype(fn())>) {
        RunOnGuiThread(fn);
    } else {
        decltype(fn()) result{};
        RunOnGuiThread([&] { result = fn(); });
        return result;
    }
}

// "Description (*.a;*.b)|*.a;*.b|All (*.*)|*.*" as a Qt name filter list
// ("Description (*.a *.b);;All (*)"), "" for an empty filter.
std::string QtFileFilter(const std::string& filter);

class TQtUi : public IUiService {
public:
    TQtUi();
    ~TQtUi() override;
    TQtUi(const TQtUi&) = delete;
    TQtUi& operator=(const TQtUi&) = delete;

    TMsgResult MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons,
                          TMsgIcon icon) override;
    bool OpenFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                        std::string& fileName) override;
    bool SaveFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                        std::string& fileName) override;
    // Qt's own dialog (never the desktop's), so it behaves the same everywhere.
    bool OpenFilesDialog(const TOpenFilesRequest& request, std::vector<std::string>& fileNames) override;
    void ProgressShow(const std::string& caption, const std::string& text, int maximum) override;
    void ProgressSet(int position, const std::string& text) override;
    void ProgressHide() override;
    // Down now, or pressed since the last question (so a press from before can be discarded).
    bool IsEscapePressed() override;
    // Kept from the application's key events; a key counts as released when the application
    // loses the keyboard, since its release would never arrive.
    bool IsKeyDown(int key) override;
    bool ShellOpen(const std::string& path) override;
    bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingDir) override;
    std::uint64_t TickCountMs() override;
    double TimeOfDay() override;

private:
    bool FileDialog(bool save, const std::string& title, const std::string& filter, const std::string& initialPath,
                    std::string& fileName);

    struct TKeyState {
        std::atomic<bool> escapeDown{false};
        std::atomic<bool> escapePressedSince{false};
        std::mutex mutex;
        std::set<int> down;
    };
    std::shared_ptr<TKeyState> keys_;
    std::unique_ptr<QObject> keyFilter_;
    std::unique_ptr<QProgressDialog> progress_; // GUI thread only
};

} // namespace ui
