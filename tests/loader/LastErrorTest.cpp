/*
 * Tests the loader's process-wide last-error record, which holds a numeric code and a detail
 * string and builds a message from them. SetError, SetErrorFromResource and Clear write the
 * record, and GetCode and GetErrorString read it back. GetMessageText gives the bare text for a
 * code. The tests run in order against the one shared record, so each test that changes it
 * finishes by calling Clear.
 */
#include "loader/LastError.h"
#include "loader/ModuleStrings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// A code outside the table, such as 56 or -1, falls back to "Unknown error". A non-empty detail is
// added after a space in double quotes, and quotes inside the detail stay as they are. Codes 25
// and 30 share one text.
TEST(LastError, BuildsTheMessageFromCodeAndDetail) {
    struct Case {
        int code;
        const char* detail;
        const char* text;
    } cases[] = {
        {0, "", "NoError"},
        {55, "", "Load aborted by controller"},
        {56, "", "Unknown error"},
        {-1, "", "Unknown error"},
        {-1, "d", "Unknown error \"d\""},
        {21, "MAIN", "Program not on controller \"MAIN\""},
        {40, "say \"hi\"", "Error sending command \"say \"hi\"\""},
        {25, "", "Invalid program name"},
        {30, "", "Invalid program name"},
    };
    for (const auto& c : cases) {
        CLastError::SetError(c.code, c.detail);
        EXPECT_EQ(CLastError::GetCode(), c.code);
        EXPECT_EQ(CLastError::GetErrorString(), c.text) << c.code;
    }
    // Clear brings the record back to code 0, the same state that SetError(0, "") gives.
    CLastError::Clear();
    EXPECT_EQ(CLastError::GetCode(), 0);
    EXPECT_EQ(CLastError::GetErrorString(), "NoError");
}

TEST(LastError, KeepsTheTextsAsTheControllerToolsShowThem) {
    // Every code from 0 to kLastCode must have its own text, so a gap in the table would show here
    // as an empty string or the fallback text.
    for (int code = 0; code <= CLastError::kLastCode; ++code) {
        EXPECT_STRNE(CLastError::GetMessageText(code), "") << code;
        EXPECT_STRNE(CLastError::GetMessageText(code), "Unknown error") << code;
    }
    // Misspelled on purpose: callers and operators know them so.
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {5, "Invaid integer"},          {10, "Invalid controllersystem version"}, {13, "Invalid ramge"},
        {26, "Error wtiting to file"},  {28, "Error calculation CRC"},             {37, "Invalid connecton type"},
        {39, "Eror sending string"},    {1, "File does not exist"},                {34, "Failed to set communications parameters"},
        {48, "Error opening communications port"}, {54, "Failed to get controller type"},
    };
    for (const auto& c : cases) EXPECT_STREQ(CLastError::GetMessageText(c.code), c.text);
}

TEST(LastError, TakesTheDetailFromTheStringTable) {
    // The detail is looked up by string-table id and quoted as usual. With an id the table lacks,
    // such as 99999, there is no detail and the message ends without quotes.
    CLastError::SetErrorFromResource(38, IDS_PROJECT_FILE);
    EXPECT_EQ(CLastError::GetErrorString(), "Internal pointer error \"Project file\"");
    CLastError::SetErrorFromResource(38, 99999);
    EXPECT_EQ(CLastError::GetErrorString(), "Internal pointer error");
    CLastError::Clear();
}

// While the worker writes messages with 20 to 59 'x' characters, the reader must always see either
// the cleared text or a message with a complete prefix, never one torn between two writes.
TEST(LastError, TakesWritesFromAWorkerWhileTheMainThreadReads) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) CLastError::SetError(55, std::string(i % 40 + 20, 'x'));
        done = true;
    });
    while (!done) {
        const std::string text = CLastError::GetErrorString();
        // rfind(prefix, 0) == 0 works as a starts-with test, because the search may only match at
        // position 0.
        ASSERT_TRUE(text == "NoError" || text.rfind("Load aborted by controller \"x", 0) == 0) << text;
        CLastError::Clear();
    }
    worker.join();
    CLastError::Clear();
}

} // namespace
