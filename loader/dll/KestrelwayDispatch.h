/*
 * Builds one dispatch table per control. Three helper lambdas wrap each project call. Each wrapper
 * opens a TDispatchScope that refuses a re-entrant call, optionally clears the last error, and
 * converts between Variant and the project's types. A property write calls setModified only when
 * its setter reports a change. The stored lambdas keep a reference to the project, so the project
 * must outlive every use of the table.
 */
#pragma once
// The dispatch interface `_DKestrelway` of the control: its 31 members by id and name, and the
// thin conversions to the project behind it. Every member first clears the last-error record,
// except Open (get and put), SetGaugePosition, ClearGaugePosition, GetLastError and
// GetLastErrorString, which leave the failure of the last clearing call readable. The table is
// built over any project type with CProject's operations, so that tests can stand a fake in.

#include "loader/CommLink.h"
#include "loader/LastError.h"
#include "platform/typelib/KestrelwayInterface.h"
#include "platform/com/ComDispatch.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrelway {

// What a call gets when it arrives while another call of the same control is still running (the
// long ones pump messages, so a host can call again from inside them): the call is rejected as a
// busy server rejects it, and the last-error record keeps what the running call stores there.
inline constexpr com::HRESULT RefusedCallResult = com::Hr(0x80010001); // RPC_E_CALL_REJECTED

// TProject must provide a nested TDispatchScope, built from the project and testable as bool,
// besides the operations called below.
template <typename TProject>
com::TDispatchTable MakeKestrelwayDispatch(TProject& project, std::function<void()> setModified) {
    using namespace com;
    using TArgs = std::vector<Variant>;
    TDispatchTable table;

    // A method with a BOOL, ULONG, BSTR or no result. `clears` resets the last error first.
    auto method = [&](DISPID id, const char* name, VARTYPE resultType, std::vector<VARTYPE> argTypes, bool clears,
                      std::function<Variant(TArgs&)> call) {
        // `call` is copied into the stored lambda, while `project` is held by reference. The
        // helper's own reference capture of `table` is used only while building.
        table.Add({id, name, resultType, std::move(argTypes),
                   [&project, clears, call](TArgs& args, Variant& result) {
                       typename TProject::TDispatchScope scope(project);
                       // The scope check comes before clearing, so a refused re-entrant call
                       // leaves the running call's last error untouched.
                       if (!scope) return RefusedCallResult;
                       if (clears) CLastError::Clear();
                       result = call(args);
                       return S_OK;
                   },
                   nullptr, nullptr});
    };
    auto boolMethod = [&](DISPID id, const char* name, std::vector<VARTYPE> argTypes,
                          std::function<bool(TArgs&)> call) {
        // Every BOOL method clears the last error first, so only methods registered through
        // `method` with clears false keep it.
        method(id, name, VT_BOOL, std::move(argTypes), true, [call](TArgs& args) { return Variant(call(args)); });
    };
    // A property. `put` answers whether the control is now modified; a null `put` makes the property
    // read-only, and a write is then refused before anything else happens.
    auto property = [&](DISPID id, const char* name, VARTYPE type, bool clears, std::function<Variant()> get,
                        std::function<bool(const Variant&)> put) {
        // A property's setter takes one argument of the property's own type.
        TDispatchMember member{id, name, type, {type}, nullptr, nullptr, nullptr};
        member.get = [&project, clears, get](Variant& result) {
            typename TProject::TDispatchScope scope(project);
            if (!scope) return RefusedCallResult;
            if (clears) CLastError::Clear();
            result = get();
            return S_OK;
        };
        if (put) {
            member.put = [&project, clears, put, setModified](const Variant& value) {
                typename TProject::TDispatchScope scope(project);
                if (!scope) return RefusedCallResult;
                if (clears) CLastError::Clear();
                // A setter returning false, whether from unparsable input or by design, leaves the
                // modified flag unchanged. The write still returns S_OK.
                if (put(value) && setModified) setModified();
                return S_OK;
            };
        }
        table.Add(std::move(member));
    };
    auto text = [](const Variant& v) { return v.AsString(); };

    property(dispidControllerType, "ControllerType", VT_UI4, true, [&project] {
        const int type = project.GetControllerType();
        // A negative controller type is reported as 0, so -1 reads as 0.
        return Variant(static_cast<std::uint32_t>(type < 0 ? 0 : type));
    }, nullptr);
    property(dispidControllerSystemVersion, "ControllerSystemVersion", VT_R8, true,
             [&project] { return Variant(project.GetControllerSystemVersion()); }, nullptr);
    property(dispidLocked, "Locked", VT_BOOL, true,
             [&project] { return Variant(project.GetController().IsLocked()); }, nullptr);
    property(dispidCommLink, "CommLink", VT_BSTR, true, [&project] {
        CCommLink link;
        project.GetCommLink(link);
        return Variant(link.Format());
    }, [&project, text](const Variant& v) {
        CCommLink link;
        // Text that does not parse changes nothing and does not mark the control modified.
        if (!link.Parse(text(v))) return false;
        project.SetCommLink(link);
        return true;
    });
    boolMethod(dispidLock, "Lock", {VT_UI4}, [&project](TArgs& a) { return project.GetController().Lock(a[0].AsUInt()); });
    boolMethod(dispidUnlock, "Unlock", {VT_UI4},
               [&project](TArgs& a) { return project.GetController().Unlock(a[0].AsUInt()); });
    property(dispidProjectFile, "ProjectFile", VT_BSTR, true, [&project] { return Variant(project.GetProjectFile()); },
             [&project, text](const Variant& v) {
                 project.SetProjectFile(text(v));
                 return true;
             });
    boolMethod(dispidLoadProject, "LoadProject", {VT_BOOL}, [&project](TArgs& a) {
        // TRUE takes the fast path and counts any nonzero result as success. FALSE runs the full
        // load with an empty name and true.
        return a[0].AsBool() ? project.FastLoadProject() != 0 : project.LoadProject("", true);
    });
    boolMethod(dispidCheckProject, "CheckProject", {}, [&project](TArgs&) { return project.CheckProject(""); });
    boolMethod(dispidLoadProgram, "LoadProgram", {VT_BSTR, VT_BOOL}, [&project](TArgs& a) {
        return project.LoadProgram(a[0].AsString(), a[1].AsBool(), false);
    });
    property(dispidRunFromEPROM, "RunFromEPROM", VT_BOOL, true, [&project] { return Variant(project.GetRunFromEPROM()); },
             [&project](const Variant& v) {
                 project.SetRunFromEPROM(v.AsBool());
                 return true;
             });
    boolMethod(dispidHaltPrograms, "HaltPrograms", {}, [&project](TArgs&) { return project.HaltPrograms(); });
    boolMethod(dispidDeleteTable, "DeleteTable", {}, [&project](TArgs&) { return project.DeleteTable(); });
    boolMethod(dispidDeleteAll, "DeleteAll", {}, [&project](TArgs&) { return project.DeleteAll(); });
    boolMethod(dispidLoadTable, "LoadTable", {VT_BSTR}, [&project](TArgs& a) { return project.LoadTable(a[0].AsString()); });
    property(dispidTimeout, "Timeout", VT_UI4, true, [&project] {
        // The timeout is kept in milliseconds and reported in whole seconds, truncated: 2500 ms
        // reads as 2, and a negative value reads as 0.
        const int seconds = project.GetController().GetTimeoutMs() / 1000;
        return Variant(static_cast<std::uint32_t>(seconds < 0 ? 0 : seconds));
    }, [&project](const Variant& v) {
        project.GetController().SetTimeout(static_cast<int>(v.AsUInt()));
        return true;
    });
    boolMethod(dispidAutoRun, "AutoRun", {}, [&project](TArgs&) { return project.AutoRun(); });
    boolMethod(dispidCompileProgram, "CompileProgram", {VT_BSTR},
               [&project](TArgs& a) { return project.CompileProgram(a[0].AsString()); });
    boolMethod(dispidCompileAll, "CompileAll", {}, [&project](TArgs&) { return project.CompileAll(); });
    table.Add({dispidGetLastError, "GetLastError", VT_UI4, {},
               [](TArgs&, Variant& result) {
                   // This bypasses the dispatch scope and never clears, so it answers even while
                   // another call of the control is running.
                   return result = Variant(static_cast<std::uint32_t>(CLastError::GetCode())), S_OK;
               },
               nullptr, nullptr});
    table.Add({dispidGetLastErrorString, "GetLastErrorString", VT_BSTR, {},
               [](TArgs&, Variant& result) { return result = Variant(CLastError::GetErrorString()), S_OK; }, nullptr,
               nullptr});
    property(dispidDisplayGaugeDuringProgramLoad, "DisplayGaugeDuringProgramLoad", VT_BOOL, true,
             [&project] { return Variant(project.GetDisplayGauge()); }, [&project](const Variant& v) {
                 project.SetDisplayGauge(v.AsBool());
                 return true;
             });
    property(dispidDecryptionKey, "DecryptionKey", VT_BSTR, true,
             [&project] { return Variant(project.GetDecryptionKey()); }, [&project, text](const Variant& v) {
                 project.SetDecryptionKey(text(v));
                 return true;
             });
    boolMethod(dispidStoreInEPROM, "StoreInEPROM", {}, [&project](TArgs&) { return project.StoreInEPROM(); });
    // Writing Open opens or closes the link and always counts as a modification.
    property(dispidOpen, "Open", VT_BOOL, false, [&project] { return Variant(project.IsOpen()); },
             [&project](const Variant& v) {
                 project.SetOpen(v.AsBool());
                 return true;
             });
    // Both gauge methods return no value and keep the last error.
    method(dispidSetGaugePosition, "SetGaugePosition", VT_EMPTY, {VT_I4, VT_I4}, false, [&project](TArgs& a) {
        project.SetGaugePosition(a[0].AsInt(), a[1].AsInt());
        return Variant();
    });
    method(dispidClearGaugePosition, "ClearGaugePosition", VT_EMPTY, {}, false, [&project](TArgs&) {
        project.ClearGaugePosition();
        return Variant();
    });
    boolMethod(dispidFastLoadProgram, "FastLoadProgram", {VT_BSTR, VT_BOOL},
               [&project](TArgs& a) { return project.FastLoadProgram(a[0].AsString(), a[1].AsBool()); });
    boolMethod(dispidDeleteProgram, "DeleteProgram", {VT_BSTR},
               [&project](TArgs& a) { return project.DeleteProgram(a[0].AsString()); });
    property(dispidLoadWhileRunning, "LoadWhileRunning", VT_BOOL, true,
             [&project] { return Variant(project.GetLoadWhileRunning()); }, [&project](const Variant& v) {
                 project.SetLoadWhileRunning(v.AsBool());
                 // Returning false here means changing LoadWhileRunning never marks the control
                 // modified. EncryptionType below does the same.
                 return false;
             });
    property(dispidEncryptionType, "EncryptionType", VT_UI4, true,
             [&project] { return Variant(static_cast<std::uint32_t>(project.GetEncryptionType())); },
             [&project](const Variant& v) {
                 project.SetEncryptionType(v.AsUInt());
                 return false;
             });
    return table;
}

} // namespace kestrelway
