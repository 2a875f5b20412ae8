#pragma once
// What a host knows of the project-loader control without loading it: its class ids, the type
// library and interface ids, and the dispatch ids of `_DKestrelway`. The operator program's update
// form creates the control by CLSID_Kestrelway and calls it by these ids.

#include "platform/com/ComBase.h"

#include <cstdint>

namespace kestrelway {

inline constexpr com::GUID LIBID_KestrelwayLib{
    0xa984d45d, 0xbcf5, 0x4324, {0xbc, 0x21, 0xaf, 0x03, 0x7d, 0xef, 0x95, 0xbc}};
inline constexpr com::IID DIID__DKestrelway{
    0x17727eb9, 0x6c9a, 0x4b8d, {0xae, 0xb4, 0xbb, 0x13, 0xaa, 0xa6, 0xbf, 0xca}};
inline constexpr com::IID DIID__DKestrelwayEvents{
    0xf1beddc6, 0x1757, 0x46d5, {0xb1, 0x0a, 0x51, 0x8a, 0x72, 0x6c, 0xe0, 0x98}};
inline constexpr com::CLSID CLSID_Kestrelway{
    0x7ef20403, 0x978e, 0x41f7, {0xa5, 0x10, 0x09, 0x0e, 0x84, 0x15, 0xb2, 0x47}};
inline constexpr com::CLSID CLSID_KestrelwayPropPage{
    0xa019537f, 0xb3e5, 0x4eca, {0x92, 0x1c, 0x22, 0x40, 0x77, 0xdd, 0x1e, 0x40}};

inline constexpr const char* ProgIdControl = "KESTRELWAY.KestrelwayCtrl.1";
inline constexpr const char* ProgIdPropPage = "KESTRELWAY.KestrelwayPropPage.1";

// The library describes itself as 1.5; the control names it as 1.0 wherever it refers to it.
inline constexpr std::uint16_t TypeLibMajor = 1;
inline constexpr std::uint16_t TypeLibMinor = 5;
inline constexpr std::uint16_t TypeLibNamedMinor = 0;
inline constexpr com::LCID TypeLibLcid = 0x0409;

// RECOMPOSEONRESIZE | CANTLINKINSIDE | INSIDEOUT | INVISIBLEATRUNTIME | SETCLIENTSITEFIRST
inline constexpr std::uint32_t ControlMiscStatus = 0x20491;

// The control error of a write to a read-only property.
inline constexpr com::HRESULT CTL_E_SETNOTSUPPORTED = com::Hr(0x800A017F);

enum EDispatchId : com::DISPID {
    dispidControllerType = 1,
    dispidControllerSystemVersion = 2,
    dispidLocked = 3,
    dispidCommLink = 4,
    dispidLock = 5,
    dispidUnlock = 6,
    dispidProjectFile = 7,
    dispidLoadProject = 8,
    dispidCheckProject = 9,
    dispidLoadProgram = 10,
    dispidRunFromEPROM = 11,
    dispidHaltPrograms = 12,
    dispidDeleteTable = 13,
    dispidDeleteAll = 14,
    dispidLoadTable = 15,
    dispidTimeout = 16,
    dispidAutoRun = 17,
    dispidCompileProgram = 18,
    dispidCompileAll = 19,
    dispidGetLastError = 20,
    dispidGetLastErrorString = 21,
    dispidDisplayGaugeDuringProgramLoad = 22,
    dispidDecryptionKey = 23,
    dispidStoreInEPROM = 24,
    dispidOpen = 25,
    dispidSetGaugePosition = 26,
    dispidClearGaugePosition = 27,
    dispidFastLoadProgram = 28,
    dispidDeleteProgram = 29,
    dispidLoadWhileRunning = 30,
    dispidEncryptionType = 31,
};

} // namespace kestrelway
