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

// The bytes of one session as the request handlers read and answer them: a connection, or a
// buffer of received bytes (a fuzz target feeds the handlers that way).
class ISimStream {
public:
    virtual ~ISimStream() = default;
    virtual int Id() const = 0;
    // A line up to LF (a CR before it is dropped); false at end of stream.
    virtual bool ReadLine(std::string& line) = 0;
    // Exactly `count` bytes.
    virtual bool ReadBytes(size_t count, std::string& bytes) = 0;
    virtual bool Write(std::string_view text) = 0;
};

// Received bytes given at once; the answers are collected.
class TSimByteStream final : public ISimStream {
public:
    explicit TSimByteStream(std::string_view received, int id = 1) : pending_(received), id_(id) {}
    int Id() const override { return id_; }
    bool ReadLine(std::string& line) override;
    bool ReadBytes(size_t count, std::string& bytes) override;
    bool Write(std::string_view text) override;
    const std::string& Answers() const { return answers_; }

private:
    std::string pending_;
    std::string answers_;
    int id_;
};

class TSimConnection final : public ISimStream {
public:
    TSimConnection(int fd, int id);
    ~TSimConnection() override;
    TSimConnection(const TSimConnection&) = delete;
    TSimConnection& operator=(const TSimConnection&) = delete;

    int Id() const override { return id_; }
    bool ReadLine(std::string& line) override;
    bool ReadBytes(size_t count, std::string& bytes) override;
    // Whatever has arrived (waits for at least one byte).
    bool ReadSome(std::string& bytes);
    bool Write(std::string_view text) override;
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
