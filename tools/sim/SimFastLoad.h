#pragma once
// The controller's side of the fast-load stream and of the program store around it: files arrive
// as header frame (SOH name FS type [GS storage] ETX crc STX), an optional length, data (text as
// it is, binary as 6-bit characters) and an end frame (ETX crc); every frame's CRC-16 is checked
// and answered with ACK or NAK, and a file whose data passed is stored with its type. EOT ends
// the load. Also the commands that work on the store: "&Z," (a program's CRC), "EPROM",
// "POWER_UP", "TABLE(" and the project key.
//
// The CRC and the 6-bit decoding are written here from the protocol, apart from the loader's
// encoder, so that each side checks the other.

#include "tools/sim/SimHost.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// CRC-16 (polynomial 0x8005, initial value 0, no reflection) of the bytes.
std::uint16_t SimCrc16(const std::string& bytes);
// The CRC the controller reports for a program: each line of the text (split at CR LF, LF or a
// lone CR; no text counts as one empty line) followed by one 0xAA byte.
std::uint16_t SimProgramCrc(const std::string& text);
// 6-bit characters back into bytes (at most `length` of them).
std::string SimDecode6(const std::string& characters, size_t length);
// The directory's word for a program type.
std::string SimTypeName(int programType);

// One file as the stream delivered it.
struct TSimLoadedFile {
    std::string name;
    int type = -1;
    int storage = 0;
    bool stored = false; // header and data passed their CRCs
};

// What outlives a connection: the program types, the load log, power-up and EPROM, fault switches.
struct TSimLoadState {
    std::mutex mutex;
    std::map<std::string, int> types;    // program type by upper-case name
    std::map<std::string, int> storages; // storage by upper-case name
    std::vector<TSimLoadedFile> files;   // every file of every load, in order
    std::vector<TSimProgram> eprom;      // what the last "EPROM" stored
    int powerUp = -1;                    // -1: as the identity says
    std::string key;                     // the project key the controller expects
    bool keyAccepted = false;
    // Fault switches: NAK the data of file number nakFile (0-based, counted over all loads) once
    // nakAfterDataBytes of its data have arrived; never acknowledge a header.
    int nakFile = -1;
    size_t nakAfterDataBytes = 0;
    bool silentHeaders = false;
    // Drop the link once dropAfterDataBytes of the data of file number dropFile (counted as
    // nakFile) have arrived; once, later connections stay up.
    int dropFile = -1;
    size_t dropAfterDataBytes = 0;
    bool refuseLoad = false; // "LOAD_PROJECT" gets no ENQ
    int crcOverride = -1; // every "&Z," answers this value when >= 0
    std::string eepromReply = "Storing programs, verifying OK";
};

class TSimFastLoad {
public:
    TSimFastLoad(ISimHost& host, TSimLoadState& state) : host_(host), state_(state) {}

    bool Active() const { return active_; }
    // "LOAD_PROJECT" arrived: the load mode starts with ENQ on the stream's channel.
    std::string Begin();
    // One byte while the load mode is on; what the controller answers.
    std::string Feed(char c);
    // The drop switch fired: the connection goes down, and no later byte is taken.
    bool DropRequested() const { return dropRequested_; }

    // The answer of a store command; false when the command is not one of them.
    static bool Answer(ISimHost& host, TSimLoadState& state, const std::string& command, std::string& answer);

private:
    enum class EState { Idle, Header, HeaderCrc, HeaderEnd, Length, Data, DataCrc, Skip, SkipCrc };
    std::string Verdict(bool ok);
    std::string FinishHeader();
    std::string FinishData();

    ISimHost& host_;
    TSimLoadState& state_;
    bool active_ = false;
    bool escape_ = false;
    EState phase_ = EState::Idle;
    std::string field_;
    std::string header_;
    std::string data_;
    size_t length_ = 0;
    bool binary_ = false;
    int fileIndex_ = -1;
    bool nakSent_ = false;
    bool dropRequested_ = false;
    TSimLoadedFile file_;
};
