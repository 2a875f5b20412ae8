/*
 * Fills the System Info dialog with text built from plain records. SystemInfoLines puts together
 * the executable's name, its version text, the name GetOSName derives from a TSystemVersion, and
 * the processor fields. GetOSName picks a base name by platform and version, then adds an edition
 * from either the kEditions table or NtEdition. The dialog lays out a drawn header, a read-only
 * text box and an OK button. Each time it becomes the active window, FormActivate reads the system
 * and processor records again and appends the lines.
 */
#include "app/SystemInfo.h"

#include "core/ParseQuickTypes.h"
#include "core/ProgramIdentity.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>


#ifndef QUENDAL_VERSION_MAJOR
#define QUENDAL_VERSION_MAJOR 0
#define QUENDAL_VERSION_MINOR 0
#define QUENDAL_VERSION_RELEASE 0
#define QUENDAL_VERSION_BUILD 0
#define QUENDAL_VERSION_FLAGS 0
#endif

namespace {

struct TEdition {
    std::uint32_t productType;
    const char* name;
};

// EditionName returns the first entry with an equal code; several codes share one name.
const TEdition kEditions[] = {
    {0, "An unknown product"},
    {1, "Ultimate Edition"},
    {2, "Home Basic Edition"},
    {3, "Home Premium Edition"},
    {4, "Enterprise Edition"},
    {5, "Home Basic Edition"},
    {6, "Business Edition"},
    {7, "Server Standard Edition (full installation)"},
    {8, "Server Datacenter Edition (full installation)"},
    {9, "Small Business Server"},
    {10, "Server Enterprise Edition (full installation)"},
    {11, "Starter Edition"},
    {12, "Server Datacenter Edition (core installation)"},
    {13, "Server Standard Edition (core installation)"},
    {14, "Server Enterprise Edition (core installation)"},
    {15, "Server Enterprise Edition for Itanium-based Systems"},
    {16, "Business Edition"},
    {17, "Web Server Edition"},
    {18, "Cluster Server Edition"},
    {19, "Home Server Edition"},
    {20, "Storage Server Express Edition"},
    {21, "Storage Server Standard Edition"},
    {22, "Storage Server Workgroup Edition"},
    {23, "Storage Server Enterprise Edition"},
    {24, "Server for Small Business Edition"},
    {25, "Small Business Server Premium Edition"},
    {26, "Home Premium Edition"},
    {27, "Enterprise Edition"},
    {28, "Ultimate Edition"},
    {0xABCDABCDu, "Unlicensed product"},
};

constexpr std::uint8_t kWorkstation = 1;

bool Is(const TSystemVersion& v, std::uint32_t major, std::uint32_t minor) {
    return v.MajorVersion == major && v.MinorVersion == minor;
}

// The NT edition from the product type and suite, or from the registry's product type.
std::string NtEdition(const TSystemVersion& v) {
    // The suite mask is compared as a whole value, so any value other than the two listed gives
    // "Professional".
    if (v.ProductType == kWorkstation) {
        if (v.SuiteMask == 0x200) return "Personal";
        if (v.SuiteMask == 0x300) return "Home Premium";
        return "Professional";
    }
    // The registry text is compared in upper case, so "winnt" also gives "Workstation". Anything
    // else gives no edition.
    const std::string product = UpperAscii(v.RegistryProductType);
    if (product == "WINNT") return "Workstation";
    if (product == "SERVERNT") return "Server";
    return std::string();
}

QPixmap HeaderPicture(int width, int height) {
    QPixmap picture(width, height);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(36, 62, 110));
    sky.setColorAt(1, QColor(14, 28, 56));
    painter.fillRect(picture.rect(), sky);
    // Copper traces, as on the main window's header.
    painter.setPen(QPen(QColor(196, 150, 60, 150), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The traces are anchored 120 pixels from the right edge. At width 420 they start at x 300,
    // and at any width they stay in the right corner.
    const int x = width - 120;
    painter.drawPolyline(QPolygon({QPoint(x, height), QPoint(x + 24, height - 24), QPoint(width, height - 24)}));
    painter.drawPolyline(QPolygon({QPoint(x + 20, 0), QPoint(x + 40, 18), QPoint(width, 18)}));
    painter.setBrush(QColor(196, 150, 60));
    painter.drawEllipse(QPointF(x + 24, height - 24), 4, 4);
    painter.drawEllipse(QPointF(x + 40, 18), 4, 4);
    return picture;
}

} // namespace

std::string EditionName(std::uint32_t productType) {
    for (const TEdition& edition : kEditions)
        if (edition.productType == productType) return edition.name;
    return std::string();
}

std::string GetOSName(const TSystemVersion& v) {
    // A version that no branch names keeps "Error"; on NT an edition may still follow it, as in
    // "ErrorProfessional".
    std::string name = "Error";
    switch (v.PlatformId) {
    case TPlatformId::Win32s: return "Microsoft Win32s";
    case TPlatformId::Windows9x: {
        // The second character of the service pack text picks the sub-release suffix. A text
        // shorter than two characters gives '\0', so no suffix is added.
        const char second = v.ServicePack.size() > 1 ? v.ServicePack[1] : '\0';
        if (Is(v, 4, 0)) name = std::string("Windows 95 ") + (second == 'C' ? "OSR2" : "");
        else if (Is(v, 4, 10)) name = std::string("Windows 98 ") + (second == 'A' ? "SE" : "");
        else if (Is(v, 4, 90)) name = "Windows Me";
        return name;
    }
    case TPlatformId::WindowsNT:
        // Every major version up to 4 reads as NT. Version 6.0 with product info returns with the
        // kEditions name and never reaches NtEdition; an unknown code there leaves just "Windows
        // Vista ".
        if (v.MajorVersion <= 4) name = "Windows NT ";
        else if (Is(v, 5, 0)) name = "Windows 2000 ";
        else if (Is(v, 5, 1)) name = "Windows XP ";
        else if (Is(v, 6, 0)) name = "Windows Vista ";
        // Vista names its edition itself where the system can tell it.
        if (Is(v, 6, 0) && v.HasProductInfo) return name + EditionName(v.ProductInfo);
        if (v.Extended) name += NtEdition(v);
        return name;
    case TPlatformId::Other: break;
    }
    return "Unknown";
}

std::string GetVersionText(const TFileVersionInfo* info) {
    if (!info) return std::string();
    std::string text = "Ver: " + std::to_string(info->Major) + "." + std::to_string(info->Minor) + "." +
                       std::to_string(info->Release) + "." + std::to_string(info->Build);
    if (info->Flags & VersionFlagSpecialBuild) text += "a ";
    if (info->Flags & VersionFlagPrerelease) text += " *BETA*";
    return text;
}

const TFileVersionInfo& ProgramVersionInfo() {
    // Built once on the first call; the returned reference stays valid for the rest of the run.
    static const TFileVersionInfo info{QUENDAL_VERSION_MAJOR, QUENDAL_VERSION_MINOR, QUENDAL_VERSION_RELEASE,
                                       QUENDAL_VERSION_BUILD, QUENDAL_VERSION_FLAGS};
    return info;
}

std::string GetVersionText(const std::string& fileName) {
    // Only an exact string match with ProgramFileName gets the built-in block; any other name
    // gives empty text.
    return GetVersionText(fileName == ProgramFileName() ? &ProgramVersionInfo() : nullptr);
}

std::string GetExeVersionText() { return GetVersionText(ProgramFileName()); }

std::vector<std::string> SystemInfoLines(const std::string& exeFile, const std::string& versionText,
                                         const TSystemVersion& version, const TProcessorInfo& processor) {
    // The empty strings are the blank lines between the three sections, and an empty versionText
    // adds one more. The build shows only its low 16 bits, so 65537 shows as 1.
    return {
        "*********  Software Version :",
        "EXE File: " + exeFile,
        versionText,
        "",
        "*********  OS Information :",
        GetOSName(version),
        "Version : " + std::to_string(version.MajorVersion) + "." + std::to_string(version.MinorVersion),
        "Build : " + std::to_string(version.BuildNumber & 0xFFFFu),
        "OS Info : " + version.ServicePack,
        "",
        "*********  PC Information :",
        "Processor : " + std::to_string(processor.ProcessorType) + " Mask : " + std::to_string(processor.ActiveMask),
        "Level : " + std::to_string(processor.Level) + " OEMid :" + std::to_string(processor.OemId),
    };
}

TMySystemInfo::TMySystemInfo(QWidget* owner) : QDialog(owner) {
    setObjectName("MySystemInfo");
    setWindowTitle("System Info");
    // A dialog border with a title but no border icons, above the other windows.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);
    Piccy = new QLabel(this);
    Piccy->setObjectName("Piccy");
    Piccy->setFixedHeight(60);
    Piccy->setScaledContents(true);
    // The picture is drawn at the dialog's starting width, and scaledContents stretches it when
    // the label is resized.
    Piccy->setPixmap(HeaderPicture(420, 60));
    Piccy->setAccessibleName("System Info");
    // TitlePanel is a child of Piccy, so it is drawn on top of the picture, and its transparent
    // background lets the gradient show through.
    TitlePanel = new QLabel("System Info", Piccy);
    TitlePanel->setObjectName("TitlePanel");
    QFont title;
    title.setFamilies({"Arial Black", "DejaVu Sans"});
    title.setPixelSize(19);
    title.setWeight(QFont::Black);
    TitlePanel->setFont(title);
    TitlePanel->setStyleSheet("QLabel { color: white; background: transparent; }");
    TitlePanel->setGeometry(14, 0, 300, 60);
    layout->addWidget(Piccy);

    InfoBox = new QPlainTextEdit(this);
    InfoBox->setObjectName("InfoBox");
    InfoBox->setReadOnly(true);
    InfoBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    InfoBox->setAccessibleName("System information");
    auto* box = new QHBoxLayout;
    box->setContentsMargins(8, 0, 8, 0);
    box->addWidget(InfoBox);
    layout->addLayout(box, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addStretch(1);
    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    // As the default button, OK answers Enter as well as a click.
    Button1->setDefault(true);
    buttons->addWidget(Button1);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    resize(420, 380);
}

// The records are read again each time. Appending instead of replacing means every activation adds
// another full block below the last one.
void TMySystemInfo::FormActivate() {
    for (const std::string& line :
         SystemInfoLines(ProgramFileName(), GetExeVersionText(), ReadSystemVersion(), ReadProcessorInfo()))
        InfoBox->appendPlainText(QString::fromStdString(line));
}

void TMySystemInfo::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // ActivationChange also arrives when the window loses activation; the isActiveWindow check
    // keeps only the gaining side.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}
