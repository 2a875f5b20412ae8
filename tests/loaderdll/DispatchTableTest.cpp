/*
 * Each test builds a FakeControl, wraps it in a TDispatchDriver through Ref(), and invokes members
 * either by dispatch id or by name. It then checks four things: the result's variant type, the
 * last line of the project's log, the process-wide CLastError record, and the control's modified
 * counter. AllMembers is the shared table that drives both the per-member test and the reentrancy
 * test. Because CLastError outlives every control, each test that seeds it ends with
 * CLastError::Clear() so the next test starts from a clear record.
 */
#include "FakeProject.h"

#include "loader/LastError.h"
#include "loader/dll/Kestrelway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace com;
using namespace kestrelway;

namespace {

// Lowercases byte by byte, passing each char as unsigned char so std::tolower never sees a
// negative value. "ControllerType" becomes "controllertype", so the GetId check below only passes
// when name lookup ignores case.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Chooses which driver entry Perform uses: Get and Put for property halves, Call for methods.
enum class Kind { Get, Put, Call };

// One invocation of one member, with everything it is expected to leave behind.
struct Case {
    DISPID id;
    const char* name;
    Kind kind;
    // For a Call these are the method arguments in order; Perform reads only front() for a Put.
    std::vector<Variant> args; // the value of a put
    const char* forwarded;     // the project's log line; "" when nothing is logged
    // VT_EMPTY for every Put and for the gauge-position methods, which return nothing.
    VARTYPE resultType;
    // True when a successful call resets the record seeded as 21 back to 0.
    bool clears;
    // True when the call must fire the modified callback exactly once.
    bool modifies;
};

// Every member of the interface once, in the order of its ids (properties by their get and put).
std::vector<Case> AllMembers() {
    // One argument can change the route. LoadProject with true logs FastLoadProject, while with 0
    // it logs "LoadProject '' 1", an empty path and a check of 1. Open put with 5 logs "SetOpen
    // 1", so any nonzero value becomes true. An empty forwarded string marks members whose project
    // accessors never call Log. LoadWhileRunning and EncryptionType puts are the only puts that
    // leave modified at 0.
    return {
        {1, "ControllerType", Kind::Get, {}, "GetControllerType", VT_UI4, true, false},
        {2, "ControllerSystemVersion", Kind::Get, {}, "GetControllerSystemVersion", VT_R8, true, false},
        {3, "Locked", Kind::Get, {}, "IsLocked", VT_BOOL, true, false},
        {4, "CommLink", Kind::Get, {}, "GetCommLink", VT_BSTR, true, false},
        {4, "CommLink", Kind::Put, {Variant("USB:")}, "SetCommLink USB:0", VT_EMPTY, true, true},
        {5, "Lock", Kind::Call, {Variant(7)}, "Lock 7", VT_BOOL, true, false},
        {6, "Unlock", Kind::Call, {Variant(8)}, "Unlock 8", VT_BOOL, true, false},
        {7, "ProjectFile", Kind::Get, {}, "GetProjectFile", VT_BSTR, true, false},
        {7, "ProjectFile", Kind::Put, {Variant("/p/a.prj")}, "SetProjectFile /p/a.prj", VT_EMPTY, true, true},
        {8, "LoadProject", Kind::Call, {Variant(true)}, "FastLoadProject", VT_BOOL, true, false},
        {8, "LoadProject", Kind::Call, {Variant(0)}, "LoadProject '' 1", VT_BOOL, true, false},
        {9, "CheckProject", Kind::Call, {}, "CheckProject ''", VT_BOOL, true, false},
        {10, "LoadProgram", Kind::Call, {Variant("a.bas"), Variant(true)}, "LoadProgram a.bas 1 0", VT_BOOL, true, false},
        {11, "RunFromEPROM", Kind::Get, {}, "GetRunFromEPROM", VT_BOOL, true, false},
        {11, "RunFromEPROM", Kind::Put, {Variant(true)}, "SetRunFromEPROM 1", VT_EMPTY, true, true},
        {12, "HaltPrograms", Kind::Call, {}, "HaltPrograms", VT_BOOL, true, false},
        {13, "DeleteTable", Kind::Call, {}, "DeleteTable", VT_BOOL, true, false},
        {14, "DeleteAll", Kind::Call, {}, "DeleteAll", VT_BOOL, true, false},
        {15, "LoadTable", Kind::Call, {Variant("t.tbl")}, "LoadTable t.tbl", VT_BOOL, true, false},
        {16, "Timeout", Kind::Get, {}, "", VT_UI4, true, false},
        {16, "Timeout", Kind::Put, {Variant(30)}, "", VT_EMPTY, true, true},
        {17, "AutoRun", Kind::Call, {}, "AutoRun", VT_BOOL, true, false},
        {18, "CompileProgram", Kind::Call, {Variant("MAIN")}, "CompileProgram MAIN", VT_BOOL, true, false},
        {19, "CompileAll", Kind::Call, {}, "CompileAll", VT_BOOL, true, false},
        {20, "GetLastError", Kind::Call, {}, "", VT_UI4, false, false},
        {21, "GetLastErrorString", Kind::Call, {}, "", VT_BSTR, false, false},
        {22, "DisplayGaugeDuringProgramLoad", Kind::Get, {}, "", VT_BOOL, true, false},
        {22, "DisplayGaugeDuringProgramLoad", Kind::Put, {Variant(false)}, "", VT_EMPTY, true, true},
        {23, "DecryptionKey", Kind::Get, {}, "", VT_BSTR, true, false},
        {23, "DecryptionKey", Kind::Put, {Variant("k3y")}, "", VT_EMPTY, true, true},
        {24, "StoreInEPROM", Kind::Call, {}, "StoreInEPROM", VT_BOOL, true, false},
        {25, "Open", Kind::Get, {}, "IsOpen", VT_BOOL, false, false},
        {25, "Open", Kind::Put, {Variant(5)}, "SetOpen 1", VT_EMPTY, false, true},
        {26, "SetGaugePosition", Kind::Call, {Variant(10), Variant(-20)}, "SetGaugePosition 10 -20", VT_EMPTY, false, false},
        {27, "ClearGaugePosition", Kind::Call, {}, "ClearGaugePosition", VT_EMPTY, false, false},
        {28, "FastLoadProgram", Kind::Call, {Variant("b.bas"), Variant(false)}, "FastLoadProgram b.bas 0", VT_BOOL, true, false},
        {29, "DeleteProgram", Kind::Call, {Variant("OLD")}, "DeleteProgram OLD", VT_BOOL, true, false},
        {30, "LoadWhileRunning", Kind::Get, {}, "", VT_BOOL, true, false},
        {30, "LoadWhileRunning", Kind::Put, {Variant(true)}, "", VT_EMPTY, true, false},
        {31, "EncryptionType", Kind::Get, {}, "", VT_UI4, true, false},
        {31, "EncryptionType", Kind::Put, {Variant(3u)}, "", VT_EMPTY, true, false},
    };
}

// Every Put case must carry at least one argument, because front() is read unchecked. E_FAIL is
// reached only for a Kind value outside the enum.
HRESULT Perform(TDispatchDriver& driver, const Case& c, Variant& result, bool byName) {
    switch (c.kind) {
    case Kind::Get: return byName ? driver.Get(c.name, result) : driver.Get(c.id, result);
    case Kind::Put: return byName ? driver.Put(c.name, c.args.front()) : driver.Put(c.id, c.args.front());
    case Kind::Call: return byName ? driver.Call(c.name, c.args, &result) : driver.Call(c.id, c.args, &result);
    }
    return E_FAIL;
}

} // namespace

// Every case runs twice, first by id and then by name. Each run gets a fresh FakeControl, so the
// log starts empty and modified starts at 0.
TEST(KestrelwayDispatch, EveryMemberAnswersByIdAndByNameAndForwardsWithTheClearsRule) {
    const std::vector<Case> cases = AllMembers();
    for (bool byName : {false, true}) {
        for (const Case& c : cases) {
            FakeControl control;
            TDispatchDriver driver(control.Ref());
            DISPID id = 0;
            // GetId is given the lowercased name and must still find the member's declared id.
            ASSERT_EQ(driver.GetId(Lower(c.name), id), S_OK) << c.name;
            EXPECT_EQ(id, c.id) << c.name;
            // Seeding code 21 before each call is what makes the clears column visible: a clearing
            // member leaves 0 and any other member leaves 21.
            CLastError::SetError(21, "EARLIER");
            Variant result;
            ASSERT_EQ(Perform(driver, c, result, byName), S_OK) << c.name;
            EXPECT_EQ(result.Type(), c.resultType) << c.name;
            // Checks that forwarded is non-empty; only then must a log line exist and match it
            // exactly.
            if (*c.forwarded) {
                ASSERT_FALSE(control.project.log.empty()) << c.name;
                EXPECT_EQ(control.project.log.back(), c.forwarded) << c.name;
            }
            EXPECT_EQ(CLastError::GetCode(), c.clears ? 0 : 21) << c.name;
            EXPECT_EQ(control.modified, c.modifies ? 1 : 0) << c.name;
        }
    }
    // The type library declares the same 31 members: 12 properties and 19 methods.
    const auto& members = KestrelwayTypeLibrary().dispatch.members;
    FakeControl control;
    ASSERT_EQ(members.size(), 31u);
    ASSERT_EQ(control.table.Members().size(), 31u);
    EXPECT_EQ(std::count_if(members.begin(), members.end(), [](const TTypeLibMember& m) { return m.property; }), 12);
    for (const TTypeLibMember& member : members) {
        const TDispatchMember* entry = control.table.Find(member.id);
        ASSERT_NE(entry, nullptr) << member.name;
        EXPECT_EQ(entry->name, member.name);
        EXPECT_EQ(member.property, entry->get != nullptr) << member.name;
        EXPECT_EQ(member.HelpString(), (member.property ? "property " : "method ") + entry->name);
    }
    CLastError::Clear();
}

// Ids 1 to 3 are the get-only properties ControllerType, ControllerSystemVersion and Locked.
TEST(KestrelwayDispatch, ReadOnlyPropertiesRefuseAWriteAndDoNothingElse) {
    for (DISPID id : {1, 2, 3}) {
        FakeControl control;
        TDispatchDriver driver(control.Ref());
        CLastError::SetError(40, "HALT");
        // A refused write is reported as an exception carrying CTL_E_SETNOTSUPPORTED. It reaches
        // no project method and leaves the seeded code 40, so a refusal does not clear the record.
        EXPECT_EQ(driver.Put(id, Variant(1)), DISP_E_EXCEPTION) << id;
        EXPECT_EQ(driver.LastExceptionCode(), CTL_E_SETNOTSUPPORTED) << id;
        EXPECT_TRUE(control.project.log.empty()) << id;
        EXPECT_EQ(CLastError::GetCode(), 40) << id;
        EXPECT_EQ(control.modified, 0);
    }
    CLastError::Clear();
}

TEST(KestrelwayDispatch, ResultsConvertAtTheBoundary) {
    FakeControl control;
    TDispatchDriver driver(control.Ref());
    Variant value;
    // The fast load answers 2 on success: an Automation TRUE.
    ASSERT_EQ(driver.Call("LoadProject", {Variant(true)}, &value), S_OK);
    // FastLoadProject answers 2 when answer is true, yet the caller sees VARIANT_TRUE (-1), not
    // the raw 2.
    EXPECT_EQ(value.Raw()->boolVal, VARIANT_TRUE);
    control.project.answer = false;
    ASSERT_EQ(driver.Call("LoadProject", {Variant(true)}, &value), S_OK);
    EXPECT_EQ(value.Raw()->boolVal, VARIANT_FALSE);
    // A negative controller type reads as 0u rather than wrapping to a large unsigned value.
    control.project.controllerType = -1;
    ASSERT_EQ(driver.Get("ControllerType", value), S_OK);
    EXPECT_EQ(value.AsUInt(), 0u);

    // Defaults of a fresh control, then the bounded reply wait.
    FakeControl fresh;
    TDispatchDriver freshDriver(fresh.Ref());
    ASSERT_EQ(freshDriver.Get("Timeout", value), S_OK);
    // 20 comes from FakeController's default of 20000 ms divided down to seconds.
    EXPECT_EQ(value.AsUInt(), 20u);
    ASSERT_EQ(freshDriver.Get("CommLink", value), S_OK);
    // A fresh project has hasLink false, so CommLink reads as an empty string.
    EXPECT_EQ(value.AsString(), "");
    // Pairs of value written and value read back, through the 5..120 s clamp: 3 reads 5, 500 reads
    // 120, 60 reads 60. The two values with the top bit set read 5, the floor, not 120.
    const std::pair<std::uint32_t, std::uint32_t> timeouts[] = {
        {3, 5}, {500, 120}, {60, 60}, {0xFFFFFFFFu, 5}, {0x80000000u, 5}};
    for (auto [set, read] : timeouts) {
        ASSERT_EQ(freshDriver.Put("Timeout", Variant(set)), S_OK);
        ASSERT_EQ(freshDriver.Get("Timeout", value), S_OK);
        EXPECT_EQ(value.AsUInt(), read) << set;
    }
}

// The cases share one control and run in order, so the "nonsense" case reads back the USB:0 link
// left by the case before it.
TEST(KestrelwayDispatch, CommLinkChangesOnlyForATextThatParses) {
    struct LinkCase {
        const char* set;
        const char* read;
        bool modifies;
    } cases[] = {
        {"Ethernet:127.0.0.1", "Ethernet:127.0.0.1:23", true},
        {"USB:", "USB:0", true},
        {"nonsense", "USB:0", false}, // no ':' : the previous link stays
    };
    FakeControl control;
    TDispatchDriver driver(control.Ref());
    for (const auto& c : cases) {
        // Reset on each pass so every case counts only its own put.
        control.modified = 0;
        CLastError::SetError(21, "EARLIER");
        ASSERT_EQ(driver.Put("CommLink", Variant(c.set)), S_OK);
        // Even the unparsable text returns S_OK and clears the record; it only skips the change
        // and the modified notice.
        EXPECT_EQ(CLastError::GetCode(), 0) << c.set;
        Variant value;
        ASSERT_EQ(driver.Get("CommLink", value), S_OK);
        EXPECT_EQ(value.AsString(), c.read) << c.set;
        EXPECT_EQ(control.modified, c.modifies ? 1 : 0) << c.set;
    }
}

// Setting busy makes the project look as if a TDispatchScope is already held, so any new scope is
// not entered.
TEST(KestrelwayDispatch, ACallArrivingInsideAnotherIsRejectedAndLeavesItsError) {
    // A long call is under way and pumps messages; every member that reaches the project is
    // rejected, whether it clears or not, and the running call's error stays for its caller.
    for (const Case& c : AllMembers()) {
        // Ids 20 and 21 are the only members skipped; every other case, Put and Get alike, must be
        // refused.
        if (c.id == dispidGetLastError || c.id == dispidGetLastErrorString)
            continue; // they read the record and never reach the project
        FakeControl control;
        TDispatchDriver driver(control.Ref());
        control.project.busy = true;
        CLastError::SetError(22, "MAIN, proj=1, ctrl=2");
        Variant result;
        // A refused call returns RefusedCallResult, leaves result empty, logs nothing, keeps code
        // 22 with its detail, and does not mark the control modified.
        EXPECT_EQ(Perform(driver, c, result, false), RefusedCallResult) << c.name;
        EXPECT_TRUE(result.IsEmpty()) << c.name;
        EXPECT_TRUE(control.project.log.empty()) << c.name;
        EXPECT_EQ(CLastError::GetCode(), 22) << c.name;
        EXPECT_EQ(CLastError::GetDetail(), "MAIN, proj=1, ctrl=2") << c.name;
        EXPECT_EQ(control.modified, 0) << c.name;
        // The outer call's error stays readable from inside it.
        ASSERT_EQ(driver.Call("GetLastError", {}, &result), S_OK);
        EXPECT_EQ(result.AsUInt(), 22u) << c.name;
    }
    CLastError::Clear();
}
