#pragma once
// The link to a controller on a serial port. A pump thread moves bytes from the port into a
// receive ring; writes go to the port directly. The port settings are checked and applied as a
// whole, with optional XON/XOFF flow control.

#include "loader/CComms.h"
#include "loader/CCyclicCharBuffer.h"
#include "loader/CSerialPort.h"

#include <atomic>
#include <mutex>
#include <thread>

class CSerialComms : public CComms {
public:
    explicit CSerialComms(const CCommLink* link = nullptr);
    ~CSerialComms() override;

    bool Open(CCommsReceiver* receiver) override;
    bool SetCommLink(const CCommLink* link) override;
    bool SetParameters(const CCommLinkParameters* block, bool flowControl) override;
    bool Close() override;
    bool IsConnected() override;
    bool Write(int length, const char* data) override;
    int Read(char* buffer, int size) override;
    bool SetFastLoadMode(bool on, CController* controller) override;
    bool RestoreDefaultParameters() override;

    // The number n of the link's "COMn" port name (0 to 253), or -1.
    int GetPortNumber() const;

    // The link used without a record: "COM1" with the low preset.
    static CCommLink DefaultLink();

private:
    bool ApplySettings();
    void PumpLoop();
    void StopPump();

    CSerialPort m_Port;
    CCyclicCharBuffer m_ReceiveRing{2048};
    CCyclicCharBuffer m_TransmitRing{1024};
    std::recursive_timed_mutex m_PortLock; // every wait at most 500 ms
    std::thread m_PumpThread;
    std::atomic<bool> m_bPumpRun{false};
};
