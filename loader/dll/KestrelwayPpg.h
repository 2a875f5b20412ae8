#pragma once
// The control's one property page, "General": the link text, the project file with a browse
// button, the reply wait, the progress-window switch, the decryption key (masked, never shown in
// clear) and the encryption type. Values travel between the page's members and the control's
// properties by name, and between the members and the page's fields.

#include "platform/com/ComDispatch.h"
#include "platform/com/ComRuntime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QWidget;
class QLineEdit;
class QCheckBox;

class CKestrelwayPropPage final : public com::IUnknown {
public:
    // Field ids; each field's object name is its id, so that tests find it.
    enum : int {
        IDC_COMMLINK = 1004,
        IDC_PROJECTFILE = 1005,
        IDC_TIMEOUT = 1006,
        IDC_DECRYPTIONKEY = 1007,
        IDC_DISPLAYGAUGE = 1008,
        IDC_BROWSE = 1009,
        IDC_ENCRYPTIONTYPE = 1010,
    };

    explicit CKestrelwayPropPage(com::TModuleCount& module);
    ~CKestrelwayPropPage();
    static com::HRESULT Create(com::TModuleCount& module, const com::IID& iid, void** object);

    com::HRESULT QueryInterface(const com::IID& iid, void** object) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    // The control the page edits; the first exchange loads the page from it.
    void SetObject(com::ComPtr<com::IDispatch> control);
    // The page's widget (caption "General"), made on first use and filled from the control.
    QWidget* Widget();
    // Reads the fields and writes every value to the control; false (nothing written, the refused
    // field focused, the operator told) when a number field does not hold an unsigned number.
    bool Apply();
    // The browse button: a chosen project file becomes the ProjectFile value and the page refreshes.
    void OnBrowse();

private:
    void LoadFromControl();
    void FieldsFromMembers();
    bool MembersFromFields();

    com::TModuleCount& m_Module;
    std::atomic<com::ULONG> m_nRefs{0};
    com::ComPtr<com::IDispatch> m_pControl;
    std::unique_ptr<QWidget> m_pWidget;
    bool m_bLoaded = false;

    std::string m_strCommLink;
    std::string m_strProjectFile;
    std::uint32_t m_ulTimeout = 0;
    bool m_bDisplayGauge = false;
    std::string m_strDecryptionKey;
    std::uint32_t m_ulEncryptionType = 0;
};
