/*
 * Runs the simulator's TCP side and lets the request handlers read a socket or a fixed byte buffer
 * in the same way. The listener's accept thread wraps each accepted socket in a TSimConnection and
 * runs the handler for it on a thread of its own. A connection keeps received bytes in pending_,
 * and its reads take from there, calling recv only when too little is buffered.
 */
#include "tools/sim/SimSocket.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/ControllerLink.h"
#include "platform/wire/ControllerWire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

TSimConnection::TSimConnection(int fd, int id) : fd_(fd), id_(id) {}

TSimConnection::~TSimConnection() { ::close(fd_); }

// Makes one recv of up to 4096 bytes and appends them to pending_. EINTR retries, while a closed
// peer (0) or any other error gives false.
bool TSimConnection::Fill() {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }
}

namespace {
// The largest request (a batch of table values) is far below this; more is not a line.
constexpr size_t MaxLine = 8 * 1024 * 1024;
} // namespace

bool TSimConnection::ReadLine(std::string& line) {
    for (;;) {
        if (wire::TakeLine(pending_, line)) return true;
        // A buffer past MaxLine with no LF yet ends the read as if the connection had closed, so a
        // sender that never ends a line cannot grow pending_ without bound.
        if (pending_.size() > MaxLine || !Fill()) return false;
    }
}

bool TSimConnection::ReadBytes(size_t count, std::string& bytes) {
    while (pending_.size() < count)
        if (!Fill()) return false;
    bytes = pending_.substr(0, count);
    pending_.erase(0, count);
    return true;
}

bool TSimConnection::ReadSome(std::string& bytes) {
    if (pending_.empty() && !Fill()) return false;
    // The swap hands the caller every buffered byte and leaves the caller's old contents in
    // pending_, which the clear then drops.
    bytes.swap(pending_);
    pending_.clear();
    return true;
}

bool TSimConnection::Write(std::string_view text) {
    // Serialises SendAll on this socket so the texts of two writers never interleave.
    std::lock_guard lock(writeMutex_);
    return SendAll(fd_, text);
}

void TSimConnection::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

TSimListener::~TSimListener() { Stop(); }

bool TSimListener::Start(const std::string& address, int port, THandler handler, std::string& error) {
    sockaddr_in sa{};
    if (!LoopbackSocketAddress(address, port, sa, error)) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        error = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Reads back the bound port, which is what Port() reports when port 0 asked for an ephemeral
    // one.
    port_ = ntohs(sa.sin_port);
    fd_ = fd;
    handler_ = std::move(handler);
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void TSimListener::AcceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted or aborted accept is retried. Any other failure, as when Stop shuts
            // the listening socket, ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // Stop may have begun while accept was returning. Checking under mutex_ keeps a connection
        // from joining workers_ after Stop has taken the list.
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Threads of ended connections are joined here, so they do not pile up.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        TWorker worker;
        worker.connection = std::make_shared<TSimConnection>(fd, nextId_++);
        worker.done = std::make_shared<std::atomic<bool>>(false);
        // The thread holds its own copies of the connection and the done flag, so both outlive the
        // TWorker once it is erased. done is set only after the handler returns.
        worker.thread = std::thread([this, connection = worker.connection, done = worker.done] {
            handler_(*connection);
            *done = true;
        });
        workers_.push_back(std::move(worker));
    }
}

void TSimListener::DropConnections() {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker.connection->Shutdown();
}

void TSimListener::Stop() {
    if (fd_ < 0) return;
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // Shutting the listening socket wakes the blocked accept. The accept thread must be joined
    // before fd_ is closed and workers_ is taken, or it could still add a worker.
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(fd_);
    fd_ = -1;
    std::vector<TWorker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    // Every connection is shut down before any join, so no join waits on a handler still blocked
    // reading its socket.
    for (auto& worker : workers) worker.connection->Shutdown();
    for (auto& worker : workers) worker.thread.join();
}

bool TSimByteStream::ReadLine(std::string& line) {
    // The end of the buffer ends an unfinished line, as a closed connection would.
    return wire::TakeLine(pending_, line);
}

bool TSimByteStream::ReadBytes(size_t count, std::string& bytes) {
    // Too few bytes gives false and consumes nothing; unlike a connection, no more bytes can
    // arrive.
    if (pending_.size() < count) return false;
    bytes = pending_.substr(0, count);
    pending_.erase(0, count);
    return true;
}

bool TSimByteStream::Write(std::string_view text) {
    answers_ += text;
    return true;
}
