#pragma once
// The controller's command-port bytes that the loader and the simulated controller both speak: the
// control characters of the command line and of the fast-load stream, the channel select, and the
// limits of the stream's fields. Each side keeps its own framing, encoding and CRC code, so that one
// checks the other; only the constants live here.
//
// A file goes as: SOH header ETX crc STX [length] data ETX crc; the controller answers a frame with
// ACK or refuses it with NAK ('>' also ends a load); EOT ends the transfer. ENQ opens the load mode.
// ESC followed by '0' + channel selects a channel ('/' is channel -1, the stream's own).

#include <cstdint>

namespace fastload {

constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char XON = 0x11;
constexpr char XOFF = 0x13;
constexpr char DC4 = 0x14;
constexpr char NAK = 0x15;
constexpr char ESC = 0x1B;
constexpr char FS = 0x1C;
constexpr char GS = 0x1D;

// The stream's own channel (selected by ESC '/').
constexpr int StreamChannel = -1;
constexpr char ChannelChar(int channel) { return static_cast<char>('0' + channel); }

// A 6-bit group v travels as the character SixBitBase + v.
constexpr char SixBitBase = 0x20;
// A CRC field: three 6-bit characters, the most significant first.
constexpr int CrcFieldChars = 3;
// A binary file's length field: four 6-bit characters, the least significant first, so 24 bits.
constexpr int LengthFieldChars = 4;
constexpr std::uint32_t MaxStreamFileBytes = (std::uint32_t(1) << (6 * LengthFieldChars)) - 1;

} // namespace fastload
