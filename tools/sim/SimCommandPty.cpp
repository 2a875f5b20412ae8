/*
 * Serves the command protocol on a pseudo-terminal. Start opens and unlocks the master side, opens
 * the slave side itself, puts the slave in raw mode, and then starts a thread running Loop. Loop
 * polls the master, feeds whatever arrives to a single engine, and writes the engine's whole
 * answer back. Stop clears run_, joins the thread and closes both descriptors.
 */
#include "tools/sim/SimCommandPty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

TSimCommandPty::TSimCommandPty(ISimHost& host, TSimCommandState& state) : host_(host), state_(state) {}

TSimCommandPty::~TSimCommandPty() { Stop(); }

bool TSimCommandPty::Start(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::strerror(errno);
        return false;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Raw mode lets CR, LF, ESC, ETX and DC4 pass through the line discipline untranslated, which
    // the engine's line and channel framing needs.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    run_ = true;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

bool TSimCommandPty::SlaveState(termios& state) const { return slave_ >= 0 && tcgetattr(slave_, &state) == 0; }

void TSimCommandPty::Stop() {
    // The thread is joined before the descriptors close, because Loop keeps using master_ until it
    // sees run_ false. The 10 ms poll bounds that wait.
    run_ = false;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void TSimCommandPty::Loop() {
    // This single engine lives as long as the thread, so channel mode and a half-received line
    // persist while the loader closes and reopens its side.
    TSimCommandEngine engine(host_, state_, 0);
    char buffer[1024];
    while (run_) {
        pollfd wait{master_, POLLIN, 0};
        if (poll(&wait, 1, 10) <= 0 || (wait.revents & POLLIN) == 0) continue;
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count <= 0) continue;
        const std::string out = engine.Feed(std::string(buffer, static_cast<size_t>(count)));
        size_t written = 0;
        // A partial write resumes where it stopped, and EAGAIN and EINTR retry. Any other error
        // abandons the rest of this answer; the loop then goes on reading.
        while (written < out.size() && run_) {
            const ssize_t n = ::write(master_, out.data() + written, out.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
    }
}
