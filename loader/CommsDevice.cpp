/*
 * Maps link names to device paths taken from environment settings, and supplies the device access
 * the PCI and USB links go through. The built-in driver opens device files raw and non-blocking,
 * and pushes each write through WriteAllWithin with a one-second budget. One process-wide slot can
 * swap in another driver, guarded by a mutex.
 */
#include "loader/CommsDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give "".
    return value != nullptr ? value : "";
}

// Folds only ASCII letters, so "com3" matches "COM3".
bool SameTextNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

class TPosixDeviceDriver : public IDeviceDriver {
public:
    int Open(const std::string& path) override
    {
        // Never blocks, never becomes the controlling terminal, and is closed across exec.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -1;
        termios settings{};
        // tcgetattr fails on a file that is not a terminal; such a file is used as opened.
        if (tcgetattr(fd, &settings) == 0) {
            // A terminal stand-in must carry the bytes unchanged.
            cfmakeraw(&settings);
            // With VMIN and VTIME both 0, a read returns at once with whatever is waiting,
            // possibly nothing.
            settings.c_cc[VMIN] = 0;
            settings.c_cc[VTIME] = 0;
            tcsetattr(fd, TCSANOW, &settings);
        }
        return fd;
    }

    int Read(int handle, char* buffer, int size) override
    {
        const ssize_t count = ::read(handle, buffer, static_cast<size_t>(size));
        if (count < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        return static_cast<int>(count);
    }

    int Write(int handle, const char* data, int length) override
    {
        // The drivers complete each write within the call.
        return WriteAllWithin(handle, data, length, 1000);
    }

    void Control(int handle, unsigned long code, const void* input, int) override
    {
        ::ioctl(handle, code, input);
    }

    void Close(int handle) override { ::close(handle); }
};

// Guards g_Driver, which SetDeviceDriver and DeviceDriver share.
std::mutex g_DriverLock;
std::shared_ptr<IDeviceDriver> g_Driver;

} // namespace

std::string SerialDevicePath(int portNumber)
{
    const std::string name = "COM" + std::to_string(portNumber);
    const std::string map = Setting("QUENDAL_SERIAL_PORTS");
    size_t start = 0;
    // The <= lets the text after the last ';' be examined as well. Traced with
    // "COM3=/dev/pts/4;COM5=/dev/ttyUSB0": for port 5 the first entry does not match and the
    // second returns "/dev/ttyUSB0"; port 2 matches no entry and falls through to "/dev/ttyS1".
    while (start <= map.size()) {
        size_t end = map.find(';', start);
        if (end == std::string::npos)
            end = map.size();
        const std::string_view entry(map.data() + start, end - start);
        const size_t equals = entry.find('=');
        if (equals != std::string_view::npos && SameTextNoCase(entry.substr(0, equals), name))
            return std::string(entry.substr(equals + 1));
        start = end + 1;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::string DeviceRoot()
{
    std::string root = Setting("QUENDAL_DEVICE_ROOT");
    if (root.empty())
        root = "/dev";
    // Trailing slashes are dropped but a lone "/" is kept: "/mnt/dev//" becomes "/mnt/dev".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string PciDevicePath(int card)
{
    char name[32];
    // %03d pads to at least three digits: card 7 gives "007".
    std::snprintf(name, sizeof name, "VornPCI-%03d", card);
    return DeviceRoot() + "/" + name + "/QVE";
}

std::string UsbDevicePath(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "Vorn-%03d", index);
    return DeviceRoot() + "/" + name + "/QVE";
}

int WriteAllWithin(int fd, const char* data, int length, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole call, so the time spent waiting for room adds up across partial
    // writes rather than restarting for each.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int written = 0;
    while (written < length) {
        const ssize_t count = ::write(fd, data + written, static_cast<size_t>(length - written));
        if (count > 0) {
            written += static_cast<int>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return written > 0 ? written : -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // When time runs out, the short count is returned.
        if (left <= 0)
            break;
        pollfd wait{fd, POLLOUT, 0};
        // Waits for room or for the time left; the loop then simply tries the write again,
        // whatever poll returned.
        poll(&wait, 1, static_cast<int>(left));
    }
    return written;
}

IDeviceDriver& DeviceDriver()
{
    static TPosixDeviceDriver posixDriver;
    std::lock_guard lock(g_DriverLock);
    // An installed driver takes precedence over the built-in one, and installing null brings the
    // built-in one back.
    return g_Driver ? *g_Driver : posixDriver;
}

void SetDeviceDriver(std::shared_ptr<IDeviceDriver> driver)
{
    std::lock_guard lock(g_DriverLock);
    g_Driver = std::move(driver);
}

void SleepMs(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
