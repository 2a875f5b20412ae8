/*
 * Runs a subclass's ThreadProc on a thread of its own and keeps the owner's link and a progress
 * window around it. Start launches the thread and waits up to ten seconds for the started latch,
 * while WaitForEnd pumps the caller's messages until the done flag is set and then joins. Once
 * ThreadProc returns, Run destroys the gauge and gives the link back, so a subclass may leave both
 * for Run to release.
 */
#include "loader/FastLoadWorker.h"

#include "loader/CComms.h"
#include "loader/CommsDevice.h"
#include "loader/LastError.h"
#include "loader/Project.h"
#include "loader/Utilities.h"

#include <chrono>
#include <system_error>

namespace {
} // namespace

// The stream is given the same cancel flag as the worker.
CFastLoadWorker::CFastLoadWorker(CProject* owner, const std::atomic<bool>* cancel, const std::string& key,
                                 const CFastLoadStream::TPolicy& policy)
    : m_pOwner(owner), m_pCancel(cancel), m_strKey(key), m_Stream(policy, cancel)
{
}

CFastLoadWorker::~CFastLoadWorker()
{
    // Joining here means destroying a worker that was never waited for blocks until its thread
    // ends.
    if (m_Thread.joinable())
        m_Thread.join();
}

void CFastLoadWorker::SetGaugePosition(int x, int y)
{
    m_nGaugeX = x;
    m_nGaugeY = y;
    m_bGaugePositionSet = true;
}

bool CFastLoadWorker::Start()
{
    // Start is also refused while a thread from an earlier Start is still joinable.
    if (m_pCancel == nullptr || m_pOwner == nullptr || !CanStart() || m_Thread.joinable())
        return false;
    try {
        m_Thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_bRunning = false;
        return false;
    }
    // The worker may end before this thread looks (nothing to send), so the wait is for a latch
    // that is never cleared, not for the running flag.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The latch is polled every millisecond; if it is not seen in time the result is false, though
    // the thread may still be running.
    while (!m_bStarted.load() && std::chrono::steady_clock::now() < deadline)
        SleepMs(1);
    return m_bStarted.load();
}

void CFastLoadWorker::WaitForEnd()
{
    if (!m_Thread.joinable())
        return;
    while (!m_bDone.load()) {
        PumpMessages();
        SleepMs(1);
    }
    m_Thread.join();
}

void CFastLoadWorker::Run()
{
    // The running flag is set before the latch, so once Start returns true IsRunning already holds
    // unless the load has ended.
    m_bRunning = true;
    m_bStarted = true;
    ThreadProc();
    DestroyGauge();
    GiveBackLink();
    m_bRunning = false;
    // Done is set last, after the cleanup, so WaitForEnd joins only once the link is back.
    m_bDone = true;
}

bool CFastLoadWorker::TakeLink()
{
    CComms* link = m_pOwner->SuspendReceive();
    if (link == nullptr) {
        m_Stream.Fail(ErrCommunications, m_strSubject + ": no link to the controller");
        return false;
    }
    // From the first byte to the last the load is one stream: it never goes on after a failed
    // write, nor on another connection.
    link->BeginStream();
    m_bLinkTaken = true;
    m_Stream.SetLink(link);
    return true;
}

bool CFastLoadWorker::WaitOrFail(int seconds, const std::string& text, int keep, int channel, const std::string& cause,
                                 const std::string& status)
{
    if (m_Stream.WaitForText(seconds, text, keep, channel))
        return true;
    m_Stream.FailLoad(m_strSubject + ": " + cause, status);
    return false;
}

void CFastLoadWorker::GiveBackLink()
{
    if (!m_bLinkTaken)
        return;
    // The flag is cleared first, so a second call does nothing.
    m_bLinkTaken = false;
    if (CComms* link = m_Stream.GetLink())
        link->EndStream();
    m_Stream.SetLink(nullptr);
    m_pOwner->ResumeReceive();
}

void CFastLoadWorker::CreateGauge(const std::string& text)
{
    if (!m_bShowGauge || m_pGauge)
        return;
    m_pGauge = std::make_unique<CGaugeDialog>();
    m_pGauge->Create(nullptr);
    if (m_bGaugePositionSet)
        m_pGauge->MoveTo(m_nGaugeX, m_nGaugeY);
    m_pGauge->SetText(text);
}

void CFastLoadWorker::SetGaugeText(const std::string& text)
{
    if (m_pGauge)
        m_pGauge->SetText(text);
}

void CFastLoadWorker::DestroyGauge()
{
    if (!m_pGauge)
        return;
    m_pGauge->DestroyWindow();
    m_pGauge.reset();
}
