// Controller replies in channel mode: the bytes of one input as the controller sends them while
// the loader talks on channels (ESC and a channel character select a channel, ESC before other
// characters stands for XON, XOFF, ESC or itself). The same bytes go through every reader of that
// mode: the link's channel demultiplexer, the command layer's channel-8 reply (echo, LF DC4 pairs,
// answer text), and the fast-load stream's receive poll (ACK, NAK, '>' on channels -1, 0, 8) and
// its wait for a text.
//
// Each reader ends on its own: the command reply gets a channel-8 answer appended (its wait would
// otherwise last the reply time-out), and the stream's wait looks for an ENQ appended at the end,
// which it takes in any escape state.

#include "fuzz/FuzzSupport.h"
#include "loader/CComms.h"
#include "loader/CController.h"
#include "loader/CRuntime.h"
#include "loader/FastLoadStream.h"
#include "loader/Utilities.h"

#include <deque>

namespace {

// A link that reads out the input, in chunks no larger than the reader asks for.
class TReplayLink : public CComms {
public:
    explicit TReplayLink(std::string_view bytes) : pending_(bytes.begin(), bytes.end()) { m_bOpen = true; }
    bool Open(CCommsReceiver*) override { return true; }
    bool SetCommLink(const CCommLink*) override { return true; }
    bool SetParameters(const CCommLinkParameters*, bool) override { return true; }
    bool Close() override { return true; }
    bool IsConnected() override { return true; }
    bool Write(int, const char*) override { return true; }
    int Read(char* buffer, int size) override {
        int count = 0;
        while (count < size && !pending_.empty()) {
            buffer[count++] = pending_.front();
            pending_.pop_front();
        }
        return count;
    }

private:
    std::deque<char> pending_;
};

// Counts what the link's demultiplexer hands on.
struct TCounter : CCommsReceiver {
    void Receive(int length, const char*) override { received += static_cast<size_t>(length); }
    size_t received = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The link's demultiplexer, chunk by chunk as the receive thread reads (state carried over).
    TCounter counter;
    int channel = -99;
    int escape = 0;
    for (size_t at = 0; at < bytes.size(); at += 64) {
        const std::string_view chunk = bytes.substr(at, 64);
        ReceiveChannels(&counter, &channel, &escape, static_cast<int>(chunk.size()), chunk.data());
    }

    // The command layer in channel mode: the reply to a command is channel 8's echo and answer.
    {
        CController controller;
        controller.EnterChannelMode(); // no link: only the mode is switched
        for (size_t at = 0; at < bytes.size(); at += 100) {
            const std::string_view chunk = bytes.substr(at, 100);
            controller.Receive(static_cast<int>(chunk.size()), chunk.data());
        }
        // Two LF DC4 pairs on channel 8 end any reply. The channel is selected twice: an escape
        // the input left open takes the first ESC, the second selection holds either way.
        controller.Receive(9, "\x1B" "8\x1B" "8\n\x14x\n\x14");
        if (controller.ReadResponse(0)) {
            const std::string reply = controller.GetReplyText();
            crt::Atoi(reply);
            TextToDouble(reply);
        }
    }

    // The fast-load stream in channel framing: acknowledgements and aborts by channel, then the
    // same bytes searched for a text.
    for (const bool demultiplex : {true, false}) {
        CFastLoadStream::TPolicy policy;
        policy.demultiplex = demultiplex;
        TReplayLink link(bytes);
        CFastLoadStream stream(policy, nullptr);
        stream.SetLink(&link);
        stream.SetSendMode(1);
        while (stream.PollReceive() > 0) {
        }
        TReplayLink again(std::string(bytes) + '\x05');
        CFastLoadStream waiting(policy, nullptr);
        waiting.SetLink(&again);
        waiting.SetSendMode(2);
        waiting.WaitForText(1, std::string(1, fastload::ENQ), 0, fastload::AnyChannel);
    }
    return 0;
}
