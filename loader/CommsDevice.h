#pragma once
// Where the links' devices live on this system, and the small device interface that the PCI and
// USB links use.
//
// Settings (environment):
//   QUENDAL_SERIAL_PORTS  "COM3=/dev/pts/4;COM5=/dev/ttyUSB0": serial ports by name; a port not
//                         named there is /dev/ttyS<n-1>.
//   QUENDAL_DEVICE_ROOT   the folder that holds the controller maker's devices (default /dev):
//                         <root>/VornPCI-007/QVE for PCI card 7, <root>/Vorn-003/QVE for USB device 3.

#include <memory>
#include <string>

std::string SerialDevicePath(int portNumber);
std::string DeviceRoot();
std::string PciDevicePath(int card);
std::string UsbDevicePath(int index);

// Writes all bytes to a non-blocking descriptor, waiting for room at most timeoutMs in total.
// Returns the count written (short when the time ran out), or -1 when the write failed.
int WriteAllWithin(int fd, const char* data, int length, int timeoutMs);

// Opens, reads, writes and controls a device of the controller maker's drivers.
class IDeviceDriver {
public:
    virtual ~IDeviceDriver() = default;
    // A handle >= 0, or -1 when the device does not open.
    virtual int Open(const std::string& path) = 0;
    // The count read; 0 when nothing is waiting; below 0 when the device failed.
    virtual int Read(int handle, char* buffer, int size) = 0;
    // The count written; below 0 when the device failed.
    virtual int Write(int handle, const char* data, int length) = 0;
    // A device control; its result is not used.
    virtual void Control(int handle, unsigned long code, const void* input, int inputLength) = 0;
    virtual void Close(int handle) = 0;
};

// The driver in use: the POSIX files under the device root unless a test installed another.
IDeviceDriver& DeviceDriver();
void SetDeviceDriver(std::shared_ptr<IDeviceDriver> driver); // null restores the default

// Sleeps the calling thread; nothing for 0 or less.
void SleepMs(int milliseconds);
