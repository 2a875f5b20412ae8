// Controller replies: the bytes as the link hands them to the command layer (in the receive
// thread's chunks), the reply read up to its prompt, its answer text taken out and converted as
// the queries convert it, and its lines read as a directory listing.
//
// The whole command round trip (SendCommand) cannot be used here: the protocol's settle time and
// minimum reply wait cost 100 ms a command. A reply without a prompt gets one appended, since the
// wait for a prompt that never comes is the reply time-out (at least 5 s).

#include "fuzz/FuzzSupport.h"
#include "loader/CController.h"
#include "loader/CRuntime.h"
#include "loader/TextFile.h"
#include "loader/Utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CController controller;
    // The receive thread hands on what one read brought: at most 100 bytes at a time.
    for (size_t at = 0; at < bytes.size(); at += 100) {
        const std::string_view chunk = bytes.substr(at, 100);
        controller.Receive(static_cast<int>(chunk.size()), chunk.data());
    }
    if (bytes.find(">>") == std::string_view::npos) controller.Receive(4, "\r\n>>");
    if (!controller.ReadResponse(0)) return 0;
    const std::string reply = controller.GetReplyText();
    crt::Atoi(reply);
    TextToDouble(reply);

    // Every line of the reply as a line of the directory listing "DIR" answers with.
    CProgramData record;
    size_t start = 0;
    for (size_t cr = reply.find('\r'); cr != std::string::npos; start = cr + 1, cr = reply.find('\r', start))
        CController::ParseDirectoryLine(TrimText(reply.substr(start, cr - start)), &record);
    return 0;
}
