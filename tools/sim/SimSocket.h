#pragma once
// The simulator's TCP side: a listener on a loopback address that runs each connection on a
// thread of its own, and the blocking reads and writes of one connection.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TSimConnection {
public:
    TSimConnection(int fd, int id);
    ~TSimConnection();
    TSimConnection(const TSimConnection&) = delete;
    TSimConnection& operator=(const TSimConnection&) = delete;

    int Id() const { return id_; }
    // A line up to LF (a CR before it is dropped); false at end of stream.
    bool ReadLine(std::string& line);
    // Exactly `count` bytes.
    bool ReadBytes(size_t count, std::string& bytes);
    // Whatever has arrived (waits for at least one byte).
    bool ReadSome(std::string& bytes);
    bool Write(std::string_view text);
    // Ends the connection from our side; a blocked read returns false.
    void Shutdown();

private:
    bool Fill();
    int fd_;
    int id_;
    std::string pending_;
    std::mutex writeMutex_;
};

class TSimListener {
public:
    using THandler = std::function<void(TSimConnection&)>;
    TSimListener() = default;
    ~TSimListener();
    TSimListener(const TSimListener&) = delete;
    TSimListener& operator=(const TSimListener&) = delete;

    // Binds a loopback address; port 0 takes an ephemeral port.
    bool Start(const std::string& address, int port, THandler handler, std::string& error);
    int Port() const { return port_; }
    // Closes every open connection; the listener goes on accepting.
    void DropConnections();
    void Stop();

private:
    struct TWorker {
        std::shared_ptr<TSimConnection> connection;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void AcceptLoop();

    int fd_ = -1;
    int port_ = 0;
    int nextId_ = 1;
    THandler handler_;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<TWorker> workers_;
    std::atomic<bool> stopping_{false};
};
