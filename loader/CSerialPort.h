#pragma once
// One serial port, opened raw and non-blocking. Every failure throws CSerialException; every
// operation on a closed port throws it with EBADF.

#include <termios.h>

#include <string>

class CSerialPort {
public:
    enum EFlowControl { NoFlowControl = 0, CtsRtsFlowControl, CtsDtrFlowControl, DsrRtsFlowControl,
                        DsrDtrFlowControl, XonXoffFlowControl };
    enum EParity { NoParity = 0, OddParity, EvenParity, MarkParity, SpaceParity };
    enum EStopBits { OneStopBit = 0, OnePointFiveStopBits = 1, TwoStopBits = 2 };

    CSerialPort() = default;
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens COM<port> (1 to 255) at the device path its setting names, exclusively.
    void Open(int port, unsigned baud, int parity, int dataBits, int stopBits, int flowControl, bool overlapped);
    void Close();
    bool IsOpen() const { return m_Handle >= 0; }

    void GetState(termios& state);
    void SetState(const termios& state);
    // A write may take writeMultiplierMs per byte plus writeConstantMs; reads never wait.
    void SetTimeouts(int writeMultiplierMs, int writeConstantMs);
    // Driver queue sizes: the system sizes its own queues.
    void Setup(int inQueue, int outQueue);
    // Discards pending data in both directions.
    void Purge(unsigned flags);
    // Event masks have no counterpart here; kept for the call order of the link.
    void SetMask(unsigned mask);
    // What has arrived, at most count bytes; 0 when nothing waits.
    int Read(char* buffer, int count);
    // Writes everything within the write timeout; the count written.
    int Write(const char* buffer, int count);

    // Puts a port state together: raw bytes, the given frame, XON/XOFF in both directions when
    // asked. False for a baud rate the system cannot set.
    static bool ComposeState(termios& state, unsigned baud, int parity, int dataBits, int stopBits, bool xonXoff);

private:
    void CheckOpen() const;

    int m_Handle = -1;
    int m_nWriteMultiplierMs = 0;
    int m_nWriteConstantMs = 1000;
};
