/*
 * Plays the controller's side of a fast-load. Begin arms the load and answers ENQ, then the caller
 * passes each received byte to Feed. Feed is a state machine that gathers the header, the CRC
 * fields, an optional length and the data, and hands off to FinishHeader and FinishData. Those two
 * check the CRCs, log the file in the shared TSimLoadState and store accepted programs through the
 * host. Fault switches in that state can make the load refuse, stay silent, NAK or drop at set
 * points. The static Answer handles the store commands separately, under the state's mutex.
 */
#include "tools/sim/SimFastLoad.h"

#include "platform/wire/FastLoadWire.h"
#include "platform/wire/NumText.h"

#include <cctype>
#include <cstdlib>

namespace {

using namespace fastload;

// Answers of the load go out on the stream's channel.
const std::string OnStream = {ESC, ChannelChar(StreamChannel)};

// Goes through unsigned char so that bytes above 0x7F never reach toupper as negative values.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Program types whose files travel as 6-bit data.
bool IsBinaryType(int type)
{
    return type == 4 || type == 7 || type == 8 || type == 10 || type == 11 || type == 14;
}

// Any character maps into 0..63 because of the mask; a character below SixBitBase wraps around
// instead of failing.
unsigned Six(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c) - SixBitBase) & 0x3F;
}

// A CRC field: three characters, the most significant first.
unsigned DecodeCrcField(const std::string& field)
{
    // Example: digit values 1, 2, 3 give (1<<12)|(2<<6)|3 = 4227. The mask keeps 16 of the 18
    // possible bits.
    return ((Six(field[0]) << 12) | (Six(field[1]) << 6) | Six(field[2])) & 0xFFFF;
}

} // namespace

// Each byte is XORed into the high byte, then shifted eight times, applying the polynomial
// whenever the top bit leaves. Empty input gives 0.
std::uint16_t SimCrc16(const std::string& bytes)
{
    std::uint16_t crc = 0;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::uint16_t SimProgramCrc(const std::string& text)
{
    // Example: "A\r\nB" feeds "A\xAA" then "B\xAA". A trailing break adds no empty line, so "A\n"
    // feeds only "A\xAA". Empty text feeds a single "\xAA".
    std::string fed;
    std::string line;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Skipping the LF makes CR LF count as one break rather than two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            fed += line + '\xAA';
            line.clear();
            any = true;
            continue;
        }
        line += c;
    }
    if (!line.empty() || !any)
        fed += line + '\xAA';
    return SimCrc16(fed);
}

std::string SimDecode6(const std::string& characters, size_t length)
{
    std::string bytes;
    // Bits are packed least significant first, each character above the bits already held.
    // Example: digits 63 then 3 give bits 0xFF with 12 held, so byte 0xFF goes out and 4 bits
    // stay. Fewer than 8 leftover bits are dropped.
    unsigned bits = 0;
    int held = 0;
    for (const char c : characters) {
        bits |= Six(c) << held;
        held += 6;
        if (held >= 8) {
            bytes += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            held -= 8;
        }
    }
    // Trimming to length removes the padding byte that the last character may produce.
    if (bytes.size() > length)
        bytes.resize(length);
    return bytes;
}

std::string SimTypeName(int programType)
{
    switch (programType) {
    case 0: return "BASIC";
    case 1: return "Encrypted";
    case 2: return "G-code";
    case 3: return "Text";
    case 4: return "IEC";
    case 7: return "Project";
    // Binary types 8, 10, 11 and 14 also land here, e.g. 8 gives "Type8".
    default: return "Type" + std::to_string(programType);
    }
}

std::string TSimFastLoad::Begin()
{
    {
        // A refused load answers nothing and leaves active_ untouched.
        std::lock_guard lock(state_.mutex);
        if (state_.refuseLoad)
            return "";
    }
    // Resetting escape and phase keeps an interrupted earlier load from bleeding into this one.
    active_ = true;
    escape_ = false;
    phase_ = EState::Idle;
    return OnStream + ENQ;
}

std::string TSimFastLoad::Verdict(bool ok)
{
    return OnStream + (ok ? ACK : NAK);
}

std::string TSimFastLoad::FinishHeader()
{
    // A default entry is logged before any check, so every header that reaches STX takes a file
    // number for nakFile and dropFile. The entry becomes the real file only in FinishData.
    file_ = TSimLoadedFile();
    {
        std::lock_guard lock(state_.mutex);
        fileIndex_ = static_cast<int>(state_.files.size());
        state_.files.push_back(file_);
        if (state_.silentHeaders) {
            phase_ = EState::Skip;
            return "";
        }
    }
    // Example: "PROG<FS>4<GS>2" gives name "PROG", type 4 (binary) and storage 2, since atoi stops
    // at the next separator. Without FS the whole header is the name and the type is -1.
    const bool ok = SimCrc16(header_) == DecodeCrcField(field_);
    const size_t fs = header_.find(FS);
    const size_t gs = header_.find(GS);
    file_.name = header_.substr(0, fs);
    file_.type = fs == std::string::npos ? -1 : std::atoi(header_.c_str() + fs + 1);
    file_.storage = gs == std::string::npos ? 0 : std::atoi(header_.c_str() + gs + 1);
    binary_ = IsBinaryType(file_.type);
    data_.clear();
    nakSent_ = false;
    if (!ok) {
        phase_ = EState::Skip;
        return Verdict(false);
    }
    phase_ = EState::Data;
    return Verdict(true);
}

std::string TSimFastLoad::FinishData()
{
    // Binary data must decode to exactly length_ bytes. Once a NAK has gone out for this file, no
    // second verdict is sent.
    const std::string content = binary_ ? SimDecode6(data_, length_) : data_;
    const bool ok = !nakSent_ && SimCrc16(content) == DecodeCrcField(field_) && (!binary_ || content.size() == length_);
    phase_ = EState::Idle;
    if (!ok)
        return nakSent_ ? "" : Verdict(false);
    // Fields not set below keep whatever FindProgram put into program; its result is ignored.
    TSimProgram program;
    host_.FindProgram(file_.name, program);
    program.name = file_.name;
    program.text = content;
    program.type = SimTypeName(file_.type);
    program.compiled = false;
    host_.StoreProgram(program);
    file_.stored = true;
    std::lock_guard lock(state_.mutex);
    // Keys are upper-cased to match the host's case-insensitive names.
    state_.types[Upper(file_.name)] = file_.type;
    state_.storages[Upper(file_.name)] = file_.storage;
    state_.files[static_cast<size_t>(fileIndex_)] = file_;
    return Verdict(true);
}

std::string TSimFastLoad::Feed(char c)
{
    // Only a byte in '/'..'9' after ESC is dropped as a channel select. Any other byte falls
    // through as data, so ESC ESC delivers one literal ESC.
    if (escape_) {
        escape_ = false;
        if (c >= '/' && c <= '9')
            return ""; // a channel select of the loader
    } else if (c == ESC) {
        escape_ = true;
        return "";
    }
    switch (phase_) {
    case EState::Idle:
        // Bytes other than SOH and EOT are ignored between files. EOT clears active_ so the caller
        // stops feeding.
        if (c == SOH) {
            header_.clear();
            phase_ = EState::Header;
        } else if (c == EOT) {
            active_ = false;
        }
        return "";
    case EState::Header:
        if (c == ETX) {
            field_.clear();
            phase_ = EState::HeaderCrc;
        } else {
            // FS and GS stay in the header and are covered by its CRC.
            header_ += c;
        }
        return "";
    case EState::HeaderCrc:
        field_ += c;
        if (field_.size() == CrcFieldChars)
            phase_ = EState::HeaderEnd;
        return "";
    case EState::HeaderEnd: {
        // Without STX, FinishHeader is never called, so this file is not logged and takes no file
        // number.
        if (c != STX) {
            phase_ = EState::Skip;
            return Verdict(false);
        }
        std::string out = FinishHeader();
        // The length field follows STX only for a binary file whose header passed.
        if (phase_ == EState::Data && binary_) {
            field_.clear();
            phase_ = EState::Length;
        }
        return out;
    }
    case EState::Length:
        field_ += c;
        if (field_.size() == LengthFieldChars) {
            // Least significant digit first, the reverse of the CRC field. Example: digits 1, 2,
            // 0, 0 give 1 + 128 = 129.
            length_ = Six(field_[0]) | (Six(field_[1]) << 6) | (Six(field_[2]) << 12) | (Six(field_[3]) << 18);
            phase_ = EState::Data;
        }
        return "";
    case EState::Data: {
        if (c == ETX) {
            field_.clear();
            phase_ = EState::DataCrc;
            return "";
        }
        data_ += c;
        std::lock_guard lock(state_.mutex);
        // The drop fires only once because dropFile is reset, so later connections stay up.
        if (fileIndex_ == state_.dropFile && data_.size() >= state_.dropAfterDataBytes) {
            state_.dropFile = -1;
            dropRequested_ = true;
            return "";
        }
        // After the NAK, data keeps collecting until ETX, and FinishData then answers nothing.
        if (!nakSent_ && fileIndex_ == state_.nakFile && data_.size() >= state_.nakAfterDataBytes) {
            nakSent_ = true;
            return Verdict(false);
        }
        return "";
    }
    case EState::DataCrc:
        field_ += c;
        return field_.size() == CrcFieldChars ? FinishData() : "";
    // EOT also ends the load while a refused file is being skipped.
    case EState::Skip:
        // A refused file: everything up to its end frame is dropped.
        if (c == ETX) {
            field_.clear();
            phase_ = EState::SkipCrc;
        } else if (c == EOT) {
            active_ = false;
            phase_ = EState::Idle;
        }
        return "";
    case EState::SkipCrc:
        field_ += c;
        if (field_.size() == CrcFieldChars)
            phase_ = EState::Idle;
        return "";
    }
    return "";
}

bool TSimFastLoad::Answer(ISimHost& host, TSimLoadState& state, const std::string& command, std::string& answer)
{
    // Matching uses the upper-cased copy, but arguments come from command to keep their case. Host
    // calls run while the state's mutex is held.
    const std::string upper = Upper(command);
    std::lock_guard lock(state.mutex);
    if (StartsWith(upper, "&Z,")) {
        TSimProgram program;
        if (!host.FindProgram(command.substr(3), program))
            answer = "%[&Z] Program not found";
        else
            answer = std::to_string(state.crcOverride >= 0 ? state.crcOverride : SimProgramCrc(program.text));
        return true;
    }
    if (upper == "EPROM") {
        state.eprom = host.Programs();
        answer = state.eepromReply;
        return true;
    }
    if (upper == "?POWER_UP[0]") {
        // powerUp -1 falls back to the identity's value.
        answer = std::to_string(state.powerUp >= 0 ? state.powerUp : host.CommandIdentity().powerUp);
        return true;
    }
    if (StartsWith(upper, "POWER_UP = ") || StartsWith(upper, "POWER_UP=")) {
        // Any nonzero number stores 1, e.g. "POWER_UP = 5" gives 1. The prefix guarantees an '='.
        state.powerUp = std::atoi(command.c_str() + command.find('=') + 1) != 0 ? 1 : 0;
        answer.clear();
        return true;
    }
    if (StartsWith(upper, "TABLE(") && !upper.empty() && upper.back() == ')') {
        // "TABLE(index,value,value,...)": the values from that index on.
        const std::string inside = command.substr(6, command.size() - 7);
        size_t at = inside.find(',');
        int index = std::atoi(inside.c_str());
        while (at != std::string::npos) {
            const size_t next = inside.find(',', at + 1);
            const std::string value = inside.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            double number = 0;
            if (!TryTextToFloat(value, number) || !host.SetTableValue(index, number)) {
                answer = "%[TABLE] bad value";
                return true;
            }
            ++index;
            at = next;
        }
        answer.clear();
        return true;
    }
    if (StartsWith(upper, "PROJECT_KEY")) {
        // The one-line form: PROJECT_KEY "key" [type].
        const size_t open = command.find('"');
        const size_t close = open == std::string::npos ? open : command.find('"', open + 1);
        if (close == std::string::npos) {
            answer = "Enter project key:";
            return true;
        }
        // The key comparison is case-sensitive, and each attempt overwrites keyAccepted.
        state.keyAccepted = command.substr(open + 1, close - open - 1) == state.key;
        answer = state.keyAccepted ? "" : "%[PROJECT_KEY] wrong key";
        return true;
    }
    return false;
}
