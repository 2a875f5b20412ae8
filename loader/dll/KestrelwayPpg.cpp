/*
 * The control's property page: a Qt form with six fields, built on first use and bound to the
 * control only through property names on its dispatch interface. On the first display after
 * SetObject, values flow from the control into member copies and then into the fields. Apply sends
 * them back through the members, first checking both numeric fields, and writes nothing if either
 * fails. The page holds a module lock for its lifetime and deletes itself when its count reaches
 * zero.
 */
#include "loader/dll/KestrelwayPpg.h"

#include "loader/ModuleStrings.h"
#include "platform/ui/UiService.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QWidget>

#include <charconv>

using namespace com;

namespace {

const char* const NotUnsignedMessage = "Please enter a positive integer.";

// Each field is found by an object name made from its id in decimal, so id 12 gives "12".
QString FieldName(int id) { return QString::number(id); }

template <typename T>
T* Field(QWidget* page, int id) {
    // findChild gives null when no child has the name, and callers dereference the result, so
    // every id used must have a widget created in Widget().
    return page->findChild<T*>(FieldName(id));
}

// Only spaces are trimmed, and from_chars takes no sign. " 42 " gives 42; "4 2", "-1", blank text
// and values above 32 bits all fail.
bool ParseUnsigned(const std::string& text, std::uint32_t& value) {
    std::size_t first = text.find_first_not_of(' ');
    std::size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos) return false;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    auto [stop, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && stop == end;
}

} // namespace

CKestrelwayPropPage::CKestrelwayPropPage(TModuleCount& module) : m_Module(module) { m_Module.Lock(); }

CKestrelwayPropPage::~CKestrelwayPropPage() {
    m_pWidget.reset();
    m_Module.Unlock();
}

HRESULT CKestrelwayPropPage::Create(TModuleCount& module, const IID& iid, void** object) {
    auto* page = new CKestrelwayPropPage(module);
    page->AddRef();
    const HRESULT hr = page->QueryInterface(iid, object);
    page->Release();
    return hr;
}

HRESULT CKestrelwayPropPage::QueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    // Only IUnknown is answered; the page offers no other interface.
    if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CKestrelwayPropPage::AddRef() { return ++m_nRefs; }

ULONG CKestrelwayPropPage::Release() {
    const ULONG left = --m_nRefs;
    if (left == 0) delete this;
    return left;
}

void CKestrelwayPropPage::SetObject(ComPtr<IDispatch> control) {
    m_pControl = std::move(control);
    // A new object makes the next Widget call reload every value from it.
    m_bLoaded = false;
}

QWidget* CKestrelwayPropPage::Widget() {
    // The form is built once, and its widgets are owned through their Qt parent.
    if (!m_pWidget) {
        auto page = std::make_unique<QWidget>();
        page->setWindowTitle(QString::fromStdString(LoadModuleString(IDS_PROPPAGE_CAPTION)));
        auto* grid = new QGridLayout(page.get());
        auto addEdit = [&](int row, int id, const char* label) {
            auto* edit = new QLineEdit(page.get());
            edit->setObjectName(FieldName(id));
            grid->addWidget(new QLabel(label, page.get()), row, 0);
            grid->addWidget(edit, row, 1);
            return edit;
        };
        addEdit(0, IDC_COMMLINK, "CommLink");
        addEdit(1, IDC_PROJECTFILE, "ProjectFile");
        auto* browse = new QPushButton("...", page.get());
        browse->setObjectName(FieldName(IDC_BROWSE));
        grid->addWidget(browse, 1, 2);
        QObject::connect(browse, &QPushButton::clicked, [this] { OnBrowse(); });
        auto* timeout = addEdit(2, IDC_TIMEOUT, "Timeout");
        // The validator limits Timeout to digits while typing. EncryptionType has no validator, so
        // its text is checked only in MembersFromFields.
        timeout->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), timeout));
        auto* gauge = new QCheckBox("DisplayGaugeDuringProgramLoad", page.get());
        gauge->setObjectName(FieldName(IDC_DISPLAYGAUGE));
        gauge->setLayoutDirection(Qt::RightToLeft); // the text stands left of the box
        grid->addWidget(gauge, 3, 0, 1, 2);
        // The key is a secret: it can be typed and replaced, never read off the screen.
        addEdit(4, IDC_DECRYPTIONKEY, "DecryptionKey")->setEchoMode(QLineEdit::Password);
        addEdit(5, IDC_ENCRYPTIONTYPE, "EncryptionType");
        m_pWidget = std::move(page);
    }
    // With no object set, LoadFromControl returns before setting m_bLoaded, so the load is tried
    // again on each call.
    if (!m_bLoaded) LoadFromControl();
    return m_pWidget.get();
}

void CKestrelwayPropPage::LoadFromControl() {
    if (!m_pControl) return;
    // Set before reading, so failed property reads do not cause repeated reloads.
    m_bLoaded = true;
    TDispatchDriver control(m_pControl);
    Variant value;
    // A property whose read fails leaves the member's previous value in place.
    if (control.Get("CommLink", value) == S_OK) m_strCommLink = value.AsString();
    if (control.Get("ProjectFile", value) == S_OK) m_strProjectFile = value.AsString();
    if (control.Get("Timeout", value) == S_OK) m_ulTimeout = value.AsUInt();
    if (control.Get("DisplayGaugeDuringProgramLoad", value) == S_OK) m_bDisplayGauge = value.AsBool();
    if (control.Get("DecryptionKey", value) == S_OK) m_strDecryptionKey = value.AsString();
    if (control.Get("EncryptionType", value) == S_OK) m_ulEncryptionType = value.AsUInt();
    FieldsFromMembers();
}

void CKestrelwayPropPage::FieldsFromMembers() {
    QWidget* page = m_pWidget.get();
    if (!page) return;
    Field<QLineEdit>(page, IDC_COMMLINK)->setText(QString::fromStdString(m_strCommLink));
    Field<QLineEdit>(page, IDC_PROJECTFILE)->setText(QString::fromStdString(m_strProjectFile));
    Field<QLineEdit>(page, IDC_TIMEOUT)->setText(QString::number(m_ulTimeout));
    Field<QCheckBox>(page, IDC_DISPLAYGAUGE)->setChecked(m_bDisplayGauge);
    Field<QLineEdit>(page, IDC_DECRYPTIONKEY)->setText(QString::fromStdString(m_strDecryptionKey));
    Field<QLineEdit>(page, IDC_ENCRYPTIONTYPE)->setText(QString::number(m_ulEncryptionType));
}

bool CKestrelwayPropPage::MembersFromFields() {
    QWidget* page = m_pWidget.get();
    // Without a form there is nothing to take, and Apply goes on with the members as they are.
    if (!page) return true;
    std::uint32_t timeout = 0, encryptionType = 0;
    // Both numbers are checked before any member is written, so a bad value leaves all members
    // unchanged. The first failing field, Timeout before EncryptionType, gets the focus.
    for (auto [id, value] : {std::pair{int(IDC_TIMEOUT), &timeout}, std::pair{int(IDC_ENCRYPTIONTYPE), &encryptionType}}) {
        QLineEdit* field = Field<QLineEdit>(page, id);
        if (!ParseUnsigned(field->text().toStdString(), *value)) {
            ui::Ui().MessageBox(NotUnsignedMessage, "", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
            field->setFocus();
            field->selectAll();
            return false;
        }
    }
    m_strCommLink = Field<QLineEdit>(page, IDC_COMMLINK)->text().toStdString();
    m_strProjectFile = Field<QLineEdit>(page, IDC_PROJECTFILE)->text().toStdString();
    m_ulTimeout = timeout;
    m_bDisplayGauge = Field<QCheckBox>(page, IDC_DISPLAYGAUGE)->isChecked();
    m_strDecryptionKey = Field<QLineEdit>(page, IDC_DECRYPTIONKEY)->text().toStdString();
    m_ulEncryptionType = encryptionType;
    return true;
}

bool CKestrelwayPropPage::Apply() {
    if (!MembersFromFields()) return false;
    // Without a control, Apply succeeds after storing the fields in the members.
    if (!m_pControl) return true;
    TDispatchDriver control(m_pControl);
    // The results of Put are not checked, so Apply reports success whatever the control answers.
    control.Put("CommLink", Variant(m_strCommLink));
    control.Put("ProjectFile", Variant(m_strProjectFile));
    control.Put("Timeout", Variant(m_ulTimeout));
    control.Put("DisplayGaugeDuringProgramLoad", Variant(m_bDisplayGauge));
    control.Put("DecryptionKey", Variant(m_strDecryptionKey));
    control.Put("EncryptionType", Variant(m_ulEncryptionType));
    return true;
}

void CKestrelwayPropPage::OnBrowse() {
    std::string fileName;
    // The dialog starts from the stored project file, not from the field's current text.
    // Cancelling leaves everything as it was.
    if (!ui::Ui().OpenFileDialog("", "Project Files (*.prj)|*.prj", m_strProjectFile, fileName)) return;
    m_strProjectFile = fileName;
    // Every field is refilled from the members, not only the project file.
    FieldsFromMembers();
}
