/*
 * Implements the control's COM identity. A reference count deletes the object when it reaches
 * zero. QueryInterface answers three interface ids with the same IDispatch pointer. Name lookup
 * and Invoke forward to a dispatch table built over the owned project. The constructor raises the
 * module count and the destructor lowers it, so the count covers every live control.
 */
#include "loader/dll/KestrelwayCtrl.h"

#include "loader/dll/KestrelwayDispatch.h"
#include "platform/typelib/KestrelwayInterface.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRect>

using namespace com;

CKestrelwayCtrl::CKestrelwayCtrl(TModuleCount& module) : m_Module(module), m_pProject(std::make_unique<CProject>()) {
    m_Module.Lock();
    // The table refers to *m_pProject, which the initializer list has already allocated. A
    // property write that reports a change marks the control modified through this callback.
    m_Dispatch = kestrelway::MakeKestrelwayDispatch(*m_pProject, [this] { SetModifiedFlag(); });
    m_pProject->SetDisplayGauge(true);
}

CKestrelwayCtrl::~CKestrelwayCtrl() {
    // The project goes first: it releases the link while the rest of the control still stands.
    m_pProject.reset();
    m_Module.Unlock();
}

HRESULT CKestrelwayCtrl::Create(TModuleCount& module, const IID& iid, void** object) {
    // The count starts at zero. AddRef first keeps the object alive through QueryInterface: on
    // success the count goes 1, 2, then back to 1 for the caller; on failure it falls to 0 and
    // Release deletes the control.
    auto* control = new CKestrelwayCtrl(module);
    control->AddRef();
    const HRESULT hr = control->QueryInterface(iid, object);
    control->Release();
    return hr;
}

HRESULT CKestrelwayCtrl::QueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kestrelway::DIID__DKestrelway) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CKestrelwayCtrl::AddRef() { return ++m_nRefs; }

ULONG CKestrelwayCtrl::Release() {
    const ULONG left = --m_nRefs;
    if (left == 0) delete this;
    return left;
}

HRESULT CKestrelwayCtrl::GetTypeInfoCount(unsigned* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CKestrelwayCtrl::GetIDsOfNames(const IID&, const OLECHAR* const* names, unsigned count, LCID, DISPID* ids) {
    return m_Dispatch.GetIDsOfNames(names, count, ids);
}

HRESULT CKestrelwayCtrl::Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, unsigned* argErr) {
    // A call from any thread other than the creating one is refused before it reaches the project.
    if (std::this_thread::get_id() != m_Apartment) return RPC_E_WRONG_THREAD;
    return m_Dispatch.Invoke(id, flags, params, result, excepInfo, argErr);
}

std::uint32_t CKestrelwayCtrl::GetMiscStatus() const { return kestrelway::ControlMiscStatus; }

void CKestrelwayCtrl::DoPropExchange(std::uint32_t) {}

void CKestrelwayCtrl::OnDraw(QPainter* painter, const QRect& bounds) {
    if (!painter) return;
    // Red while the project reports its link open; otherwise the palette's button colour.
    const QColor face = m_pProject->IsOpen() ? QColor(255, 0, 0) : QGuiApplication::palette().color(QPalette::Button);
    painter->fillRect(bounds, face);
}
