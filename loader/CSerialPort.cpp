/*
 * Wraps a POSIX serial device behind the interface the serial link uses. Open opens the numbered
 * device non-blocking and exclusively, then applies a raw termios frame built by ComposeState.
 * Every failing system call throws CSerialException carrying errno, and most calls that change
 * port state sleep 25 ms afterwards. Setup and SetMask only check that the port is open and sleep.
 * Write bounds its total time by a constant plus a per-byte multiplier.
 */
#include "loader/CSerialPort.h"

#include "loader/CSerialException.h"
#include "loader/CommsDevice.h"
#include "loader/CommsDevice.h"
#include "loader/Utilities.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int StateChangeSleepMs = 25;

// Unlisted rates map to B0, which ComposeState treats as refusal. 57600 is accepted here even
// though ApplySettings's own rate list leaves it out.
speed_t SpeedCode(unsigned baud)
{
    switch (baud) {
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

} // namespace

CSerialPort::~CSerialPort()
{
    // The destructor must not throw, so it releases exclusive mode and closes the port directly
    // instead of calling Close.
    if (m_Handle >= 0) {
        ioctl(m_Handle, TIOCNXCL);
        ::close(m_Handle);
    }
}

void CSerialPort::CheckOpen() const
{
    if (m_Handle < 0)
        throw CSerialException(EBADF);
}

bool CSerialPort::ComposeState(termios& state, unsigned baud, int parity, int dataBits, int stopBits, bool xonXoff)
{
    const speed_t speed = SpeedCode(baud);
    if (speed == B0)
        return false;
    // Raw: no line editing, echo, signals or CR/LF translation of the controller's bytes.
    cfmakeraw(&state);
    // Clears every size, parity, stop-bit and hardware-handshake bit first, so nothing from the
    // previous frame survives.
    state.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    state.c_cflag |= CLOCAL | CREAD | (dataBits == 7 ? CS7 : CS8);
    switch (parity) {
    case OddParity: state.c_cflag |= PARENB | PARODD; break;
    case EvenParity: state.c_cflag |= PARENB; break;
    // Under Linux CMSPAR, PARODD selects mark parity and its absence selects space.
    case MarkParity: state.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SpaceParity: state.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // 1.5 stop bits do not exist here; they become two.
    if (stopBits == OnePointFiveStopBits || stopBits == TwoStopBits)
        state.c_cflag |= CSTOPB;
    state.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (parity != NoParity)
        state.c_iflag |= INPCK;
    if (xonXoff)
        state.c_iflag |= IXON | IXOFF;
    state.c_cc[VSTART] = 0x11;
    state.c_cc[VSTOP] = 0x13;
    // VMIN and VTIME of 0, together with O_NONBLOCK, make each read return immediately with
    // whatever bytes are waiting.
    state.c_cc[VMIN] = 0;
    state.c_cc[VTIME] = 0;
    cfsetispeed(&state, speed);
    cfsetospeed(&state, speed);
    return true;
}

void CSerialPort::Open(int port, unsigned baud, int parity, int dataBits, int stopBits, int flowControl, bool)
{
    if (m_Handle >= 0)
        Close();
    // "COM0" from GetPortNumber and any number above 255 end here with ENODEV.
    if (port < 1 || port > 255)
        throw CSerialException(ENODEV);
    const std::string path = SerialDevicePath(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw CSerialException(errno);
    // Not shared: a second open of the port fails while we hold it.
    if (ioctl(fd, TIOCEXCL) != 0) {
        // errno is saved before close, which could overwrite it.
        const int error = errno;
        ::close(fd);
        throw CSerialException(error);
    }
    m_Handle = fd;
    termios state{};
    GetState(state);
    if (!ComposeState(state, baud, parity, dataBits, stopBits, flowControl == XonXoffFlowControl)) {
        Close();
        throw CSerialException(EINVAL);
    }
    SetState(state);
}

void CSerialPort::Close()
{
    CheckOpen();
    // Exclusive mode must be cleared before closing, or the next open of the port fails while
    // another process still holds the device.
    ioctl(m_Handle, TIOCNXCL);
    const int result = ::close(m_Handle);
    // The handle is cleared before the result is checked, so a failing close still leaves the
    // object closed.
    m_Handle = -1;
    if (result != 0)
        throw CSerialException(errno);
    SleepMs(StateChangeSleepMs);
}

void CSerialPort::GetState(termios& state)
{
    CheckOpen();
    if (tcgetattr(m_Handle, &state) != 0)
        throw CSerialException(errno);
}

void CSerialPort::SetState(const termios& state)
{
    CheckOpen();
    // TCSANOW applies the frame at once without waiting for pending output.
    if (tcsetattr(m_Handle, TCSANOW, &state) != 0)
        throw CSerialException(errno);
    // DTR and RTS stay low: no hardware handshake. Pseudo-terminals have no such lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(m_Handle, TIOCMBIC, &lines);
    SleepMs(StateChangeSleepMs);
}

void CSerialPort::SetTimeouts(int writeMultiplierMs, int writeConstantMs)
{
    CheckOpen();
    m_nWriteMultiplierMs = writeMultiplierMs;
    m_nWriteConstantMs = writeConstantMs;
    SleepMs(StateChangeSleepMs);
}

void CSerialPort::Setup(int, int)
{
    CheckOpen();
    SleepMs(StateChangeSleepMs);
}

void CSerialPort::Purge(unsigned)
{
    CheckOpen();
    // The mask is ignored; both the input and output queues are always flushed.
    if (tcflush(m_Handle, TCIOFLUSH) != 0)
        throw CSerialException(errno);
    SleepMs(StateChangeSleepMs);
}

void CSerialPort::SetMask(unsigned)
{
    CheckOpen();
    SleepMs(StateChangeSleepMs);
}

int CSerialPort::Read(char* buffer, int count)
{
    CheckOpen();
    const ssize_t result = ::read(m_Handle, buffer, static_cast<size_t>(count));
    if (result < 0) {
        // With a non-blocking descriptor, "no data yet" and an interrupted call both read as 0
        // bytes, not as errors.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        throw CSerialException(errno);
    }
    return static_cast<int>(result);
}

int CSerialPort::Write(const char* buffer, int count)
{
    CheckOpen();
    // The time limit grows with the byte count. With Open's values of 10 ms per byte and 1000 ms
    // constant, 100 bytes get 2000 ms.
    const int written = WriteAllWithin(m_Handle, buffer, count, m_nWriteConstantMs + m_nWriteMultiplierMs * count);
    if (written < 0)
        throw CSerialException(errno);
    return written;
}
