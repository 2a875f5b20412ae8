/*
 * Runs one TCP connection to the controller as request and answer lines. Connect refuses
 * non-loopback addresses, then connects without blocking, bounded by a time-out. It then switches
 * the socket back to blocking and turns Nagle off. Request sends the line and any payload, and
 * ReadLine gathers bytes in pending_ until wire::TakeLine yields a whole line; Call parses that
 * line. A send or read failure closes the link, and Close also drops pending_, so leftover input
 * never answers a later request.
 */
#include "platform/wire/ControllerLink.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/ControllerWire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send loops on the
// remainder, and a zero return counts as failure.
bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

TControllerLink::~TControllerLink() { Close(); }

void TControllerLink::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool TControllerLink::Connect(const std::string& address, int port, int timeoutMs, std::string& error) {
    // Closing first drops any earlier socket and its unread bytes.
    Close();
    sockaddr_in sa{};
    if (!LoopbackSocketAddress(address, port, sa, error)) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // A non-blocking connect normally returns EINPROGRESS, and waiting for writability bounds it
    // by timeoutMs. A poll time-out or error leaves soError at ETIMEDOUT, while a finished but
    // failed connect reports its own error through SO_ERROR.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, timeoutMs) == 1 ? 0 : -1;
        int soError = ETIMEDOUT;
        socklen_t len = sizeof soError;
        if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0)) rc = -1;
        if (rc != 0) errno = soError;
    }
    if (rc != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The socket is made blocking again so SendAll waits for buffer space, while ReadLine bounds
    // its own waits with poll. TCP_NODELAY sends each short request line at once instead of
    // holding it to coalesce.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    return true;
}

bool TControllerLink::SendBytes(std::string_view bytes, std::string& error) {
    if (fd_ < 0) {
        error = "link closed";
        return false;
    }
    // errno still holds the send error here and is read before Close runs.
    if (SendAll(fd_, bytes)) return true;
    error = std::strerror(errno);
    Close();
    return false;
}

bool TControllerLink::ReadLine(std::string& line, int timeoutMs, std::string& error) {
    // One deadline covers the whole line, however many recv calls it takes. A line already
    // complete in pending_ is returned without touching the socket.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (wire::TakeLine(pending_, line)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // With no time left poll is skipped and the time-out is reported; an interrupted poll
        // retries against the same deadline.
        int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            error = "no answer in time";
            Close();
            return false;
        }
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n == 0 ? "link closed by the controller" : std::strerror(errno);
            Close();
            return false;
        }
        // Bytes after the line end stay in pending_ for the next ReadLine.
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

bool TControllerLink::Request(const std::string& line, std::string& answer, int timeoutMs, std::string& error,
                              std::string_view payload) {
    // Line and payload go in two sends, and the answer is read only after both. A failed first
    // send skips the second because SendBytes has already closed the link.
    if (!SendBytes(line + "\n", error) || !SendBytes(payload, error)) return false;
    return ReadLine(answer, timeoutMs, error);
}

bool TControllerLink::Call(const std::string& line, std::vector<double>& values, int timeoutMs, std::string& error,
                           std::string_view payload) {
    std::string answer;
    if (!Request(line, answer, timeoutMs, error, payload)) return false;
    // A parse failure, including an ERR answer, returns false without closing, unlike a transport
    // failure inside Request.
    return wire::ParseAnswer(answer, values, error);
}

// Peeks one byte without waiting: 0 means the peer shut down, EAGAIN or EWOULDBLOCK means still
// open, and unread data also counts as open.
bool TControllerLink::PeerClosed() {
    if (fd_ < 0) return true;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close();
        return true;
    }
    return false;
}
