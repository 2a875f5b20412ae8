#pragma once
// A blocking TCP line link to the simulated controller, used by the controller controls. Refuses
// any address outside the loopback network before a socket is opened. Not locked: its owner
// serialises every request and answer.

#include <string>
#include <string_view>
#include <vector>

// Sends every byte on a connected socket, again after a signal; false (errno set) when the
// connection fails. The simulator's side of the link sends the same way.
bool SendAll(int fd, std::string_view bytes);

class TControllerLink {
public:
    TControllerLink() = default;
    ~TControllerLink();
    TControllerLink(const TControllerLink&) = delete;
    TControllerLink& operator=(const TControllerLink&) = delete;

    // One connection attempt; false with a reason when refused or unreachable.
    bool Connect(const std::string& address, int port, int timeoutMs, std::string& error);
    void Close();
    bool Connected() const { return fd_ >= 0; }

    // Sends one request line and reads the answer line; any failure (end of stream, error,
    // time-out) closes the link.
    // `payload` (raw bytes) follows the line when a request carries data.
    bool Request(const std::string& line, std::string& answer, int timeoutMs, std::string& error,
                 std::string_view payload = {});
    // Request plus wire::ParseAnswer; a refused request ("ERR") keeps the link open.
    bool Call(const std::string& line, std::vector<double>& values, int timeoutMs, std::string& error,
              std::string_view payload = {});
    bool SendBytes(std::string_view bytes, std::string& error);
    // Sees, without waiting, whether the peer has closed its end (closes ours too then).
    bool PeerClosed();

private:
    bool ReadLine(std::string& line, int timeoutMs, std::string& error);
    int fd_ = -1;
    std::string pending_;
};
