#pragma once
// The command port over a pseudo-terminal: the loader opens the slave side as its serial port
// (or as a PCI/USB device), the simulator answers on the master side with the same protocol
// engine as on TCP. The simulator keeps a slave descriptor of its own open, so the master never
// reads end-of-file while the loader closes and reopens its side.

#include "tools/sim/SimCommandEngine.h"

#include <termios.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class TSimCommandPty {
public:
    TSimCommandPty(ISimHost& host, TSimCommandState& state);
    ~TSimCommandPty();
    TSimCommandPty(const TSimCommandPty&) = delete;
    TSimCommandPty& operator=(const TSimCommandPty&) = delete;

    bool Start(std::string& error);
    void Stop();
    const std::string& SlavePath() const { return slavePath_; }
    // The line settings as the loader left them, read through the simulator's own slave side
    // (a second open could be refused while the loader holds the port exclusively).
    bool SlaveState(termios& state) const;

private:
    void Loop();

    ISimHost& host_;
    TSimCommandState& state_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> run_{false};
};
