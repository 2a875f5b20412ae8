#pragma once
// What the three fast loads (one program, an INI-like project, an XML project) have in common: a
// worker thread that takes the project's link with its receive thread suspended, runs the stream
// and shows a progress window through the UI service, while the calling thread waits pumping its
// messages.

#include "loader/FastLoadStream.h"
#include "loader/GaugeDialog.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class CProject;

class CFastLoadWorker {
public:
    CFastLoadWorker(CProject* owner, const std::atomic<bool>* cancel, const std::string& key,
                    const CFastLoadStream::TPolicy& policy);
    virtual ~CFastLoadWorker();
    CFastLoadWorker(const CFastLoadWorker&) = delete;
    CFastLoadWorker& operator=(const CFastLoadWorker&) = delete;

    void SetGaugePosition(int x, int y);
    void SetShowGauge(bool show) { m_bShowGauge = show; }
    void SetStreamMode(int mode) { m_nStreamMode = mode == 2 ? 2 : 1; }
    int GetStreamMode() const { return m_nStreamMode; }
    // How long the controller may take to acknowledge a frame (tests shorten it).
    void SetAckWaitSeconds(int seconds) { m_Stream.SetAckWaitSeconds(seconds); }

    // Starts the worker and returns once it has begun; false when it could not be started.
    bool Start();
    // Pumps the calling thread's messages until the worker has ended, then joins it.
    void WaitForEnd();
    bool IsRunning() const { return m_bRunning.load(); }
    bool IsFailed() const { return m_Stream.IsFailed(); }
    std::string GetStatusText() const { return m_Stream.GetStatusText(); }

protected:
    // The worker's load; runs with the running flag set.
    virtual void ThreadProc() = 0;
    // Whatever the worker needs besides the owner before it can start.
    virtual bool CanStart() const { return true; }

    // The owner's link with its receive thread suspended, into the stream; without one the load
    // fails with the link error.
    bool TakeLink();
    // Waits for the text; when it does not come the load fails (unless it already has, the link
    // lost for one) with "<subject>: <cause>" and the status text given.
    bool WaitOrFail(int seconds, const std::string& text, int keep, int channel, const std::string& cause,
                    const std::string& status = std::string());
    void GiveBackLink();
    void CreateGauge(const std::string& text);
    void SetGaugeText(const std::string& text);
    void DestroyGauge();
    CProgressCtrl* Bar() { return m_pGauge ? &m_pGauge->m_Progress : nullptr; }

    CProject* m_pOwner;
    const std::atomic<bool>* m_pCancel;
    std::string m_strKey;
    // What the load's failures name: the program's title or the project file.
    std::string m_strSubject;
    CFastLoadStream m_Stream;
    int m_nStreamMode = 1;

private:
    void Run();

    bool m_bGaugePositionSet = false;
    int m_nGaugeX = 0;
    int m_nGaugeY = 0;
    bool m_bShowGauge = false;
    std::unique_ptr<CGaugeDialog> m_pGauge;
    bool m_bLinkTaken = false;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bDone{false};
    std::thread m_Thread;
};
