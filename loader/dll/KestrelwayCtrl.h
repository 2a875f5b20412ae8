#pragma once
// The project-loader control: one object per host, holding the project that every member of its
// dispatch interface forwards to. It is invisible at run time; it draws only for a host that
// designs a form (red while the link is open, else the button face).

#include "loader/Project.h"
#include "platform/com/ComDispatch.h"
#include "platform/com/ComRuntime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class QPainter;
class QRect;

class CKestrelwayCtrl final : public com::IDispatch {
public:
    // The stored-state version the control writes; any version is accepted on load.
    static constexpr std::uint32_t PersistVersion = 0x00010000;

    explicit CKestrelwayCtrl(com::TModuleCount& module);
    ~CKestrelwayCtrl();

    // Creation through the class factory: a new control answering `iid`.
    static com::HRESULT Create(com::TModuleCount& module, const com::IID& iid, void** object);

    com::HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;
    com::HRESULT GetTypeInfoCount(unsigned* count) override;
    com::HRESULT GetIDsOfNames(const com::IID& riid, const com::OLECHAR* const* names, unsigned count, com::LCID lcid,
                               com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& riid, com::LCID lcid, com::WORD flags, com::DISPPARAMS* params,
                        com::VARIANT* result, com::EXCEPINFO* excepInfo, unsigned* argErr) override;

    std::uint32_t GetMiscStatus() const;
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
    // Loads the state a host stored with its form. No property is kept in it, so every property
    // keeps its default whatever the stored version says.
    void DoPropExchange(std::uint32_t storedVersion);
    void OnDraw(QPainter* painter, const QRect& bounds);
    CProject& Project() { return *m_pProject; }

private:
    com::TModuleCount& m_Module;
    // Registered for the apartment model: every call comes on the thread that made the control.
    std::thread::id m_Apartment = std::this_thread::get_id();
    std::unique_ptr<CProject> m_pProject;
    com::TDispatchTable m_Dispatch;
    std::atomic<com::ULONG> m_nRefs{0};
    bool m_bModified = false;
};
