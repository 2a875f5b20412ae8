/*
 * Loads every program of a project file through one fast-load stream. CommonStart turns the
 * project's programs into items of the form name FS type [GS storage] in m_Items. CheckItemFiles
 * checks each item's file before anything is sent. Each subclass's ThreadProc then takes the link,
 * sends the key when a program is encrypted, starts the load and lets SendItems consume m_Items
 * from the front through CFastLoadStream::SendFile. ResolveItem, given by each subclass, turns an
 * item's name and type text into a program type and a file path, and the stream's Stopped state
 * ends later steps once the load has failed or been cancelled.
 */
#include "loader/FastLoadProject.h"

#include "loader/CComms.h"
#include "loader/CRuntime.h"
#include "loader/FastLoadProgram.h"
#include "loader/FilePath.h"
#include "loader/LastError.h"
#include "loader/ModuleStrings.h"
#include "loader/ProgramTypes.h"
#include "loader/ProjectFile.h"
#include "loader/ProjectFolder.h"
#include "loader/TextFile.h"
#include "loader/Utilities.h"

#include <cstdio>
#include <cstdlib>

using namespace fastload;

namespace {

// Programs past the 32nd of the project file get no item and are not loaded.
constexpr int MaxProjectItems = 32;
const std::string DataItemName = "PROJECT_DATA";
constexpr int DataItemType = 7;

// The INI-like load writes everything as it stands and does not split received characters into
// channels. It sends every file as text in 32-byte pieces, and a header without ACK ends that file
// at once, with no end frame.
CFastLoadStream::TPolicy IniPolicy()
{
    CFastLoadStream::TPolicy policy;
    policy.framing = CFastLoadStream::FRAMING_RAW;
    policy.demultiplex = false;
    policy.messageBoxes = true;
    policy.pieceSize = 32;
    policy.textOnly = true;
    policy.skipEndFrameAfterUnackedHeader = true;
    policy.failureCode = ErrProjectFailedToLoad;
    return policy;
}

// The XML load keeps the default channel splitting and 120-byte pieces; both project policies
// report an abort or a missing ACK with a message box.
CFastLoadStream::TPolicy XmlPolicy()
{
    CFastLoadStream::TPolicy policy;
    policy.framing = CFastLoadStream::FRAMING_PROJECT;
    policy.messageBoxes = true;
    policy.failureCode = ErrProjectFailedToLoad;
    return policy;
}

void Trace(const std::string& text)
{
    // Read once, on the first trace, and kept for the life of the process.
    static const bool on = std::getenv("KESTRELWAY_TRACE") != nullptr;
    if (on)
        std::fputs(text.c_str(), stderr);
}

bool EndsWithNoCase(const std::string& text, const std::string& ending)
{
    // The size test comes first, so substr never gets a start past the end of the text.
    return text.size() >= ending.size() && crt::EqualNoCase(text.substr(text.size() - ending.size()), ending);
}

} // namespace

CFastLoadProjectBase::CFastLoadProjectBase(CProject* owner, const CProjectFile* projectFile,
                                           const std::atomic<bool>* cancel, const std::string& key,
                                           const CFastLoadStream::TPolicy& policy)
    : CFastLoadWorker(owner, cancel, key, policy), m_pProjectFile(projectFile)
{
}

bool CFastLoadProjectBase::CommonStart(bool withStorage)
{
    m_strSubject = m_pProjectFile->GetPath();
    m_strFolder = m_pProjectFile->GetDirectory();
    // An empty directory becomes the separator alone, so a name appended to the folder always
    // follows a separator.
    if (m_strFolder.empty() || m_strFolder.back() != kPathSeparator)
        m_strFolder += kPathSeparator;
    const int count = m_pProjectFile->GetProgramCount();
    for (int i = 0; i < count && i < MaxProjectItems; ++i) {
        CProgramData program;
        // A program the project file cannot give, or one without a name, is skipped without
        // failing the load.
        if (!m_pProjectFile->GetProgram(i, program) || program.m_strName.empty())
            continue;
        if (!IsValidProgramName(program.m_strName)) {
            Trace("Refused program name: " + program.m_strName + "\n");
            m_Stream.Fail(ErrInvalidProgramName, program.m_strName);
            return false;
        }
        // For program MAIN of type 3 and storage 0 the item is MAIN, FS, 3, followed by GS and 0
        // when storage is wanted.
        std::string item = program.m_strName + FS + std::to_string(program.m_nType);
        if (withStorage)
            item += std::string(1, GS) + std::to_string(program.m_nStorage);
        m_Items.AddCopy(&item);
        // A single program of type 1 makes the whole load send the project key before it starts.
        if (program.m_nType == 1)
            m_bEncrypted = true;
    }
    return true;
}

namespace {

// The name and the type text of an item (name FS type [GS storage]).
void SplitItem(const std::string& item, std::string& name, std::string& typeText)
{
    // An item without FS is all name with an empty type text; the type text keeps any GS and
    // storage that follow the type.
    const size_t fs = item.find(FS);
    name = item.substr(0, fs);
    typeText = fs == std::string::npos ? std::string() : item.substr(fs + 1);
}

} // namespace

bool CFastLoadProjectBase::CheckItemFiles()
{
    // Every file is looked at before the first byte goes out: one that cannot be sent whole (gone,
    // no regular file, larger than the stream carries) must not leave the controller half loaded.
    for (const std::string& item : m_Items.GetCopies()) {
        std::string name;
        std::string typeText;
        std::string file;
        int type = -1;
        SplitItem(item, name, typeText);
        // An item without a file to look at fails in its turn.
        if (item.empty() || !ResolveItem(name, typeText, type, file))
            continue;
        TFileRefusal why;
        // The first file that cannot be sent fails the load with its own refusal code and detail,
        // and no later item is checked.
        if (!CheckProgramFile(file, why)) {
            m_Stream.Fail(why.code, why.detail);
            return false;
        }
    }
    return true;
}

void CFastLoadProjectBase::SendItems()
{
    // Each item gets 100 steps of the bar: with three items the bar runs to 300, and the second
    // item moves it from 100 to 200.
    const int total = m_Items.GetCount();
    if (CProgressCtrl* bar = Bar()) {
        bar->SetRange(0, 100 * total);
        bar->SetPos(0);
    }
    int number = 0;
    // Items are taken from the head, so a stop leaves the rest unsent in m_Items.
    while (!m_Stream.Stopped()) {
        std::string* first = m_Items.GetFirst();
        if (first == nullptr)
            break;
        // Copied before DeleteHead, so nothing is read through the head's pointer once the head is
        // gone.
        const std::string item = *first;
        m_Items.DeleteHead();
        if (item.empty())
            continue;
        Trace(item + "\n");
        std::string name;
        std::string typeText;
        SplitItem(item, name, typeText);
        Trace(name + "\n");
        int type = -1;
        std::string file;
        if (!ResolveItem(name, typeText, type, file)) {
            // The message names the type alone, the text before GS: storage 0 after type 3 shows
            // as 3.
            m_Stream.Fail(ErrNotLoadable, name + ": no file extension for program type " +
                                              typeText.substr(0, typeText.find(GS)));
            break;
        }
        SetGaugeText(FormatWithName("Loading ... %s", name));
        Trace("File: " + file + "\r");
        // The result is not needed here: a failure or cancel inside SendFile shows as Stopped and
        // ends the loop at its next test.
        m_Stream.SendFile(file, item, type, Bar(), 100 * number);
        ++number;
        // The bar is moved to the item's end even when the file was empty and SendFile never moved
        // it.
        if (CProgressCtrl* bar = Bar())
            bar->SetPos(100 * number);
    }
}

// ---- INI-like project ----

CFastLoadProject_0::CFastLoadProject_0(CProject* owner, const CProjectFile* projectFile,
                                       const std::atomic<bool>* cancel, const std::string& key)
    : CFastLoadProjectBase(owner, projectFile, cancel, key, IniPolicy())
{
}

bool CFastLoadProject_0::ResolveItem(const std::string& name, const std::string& typeText, int& type,
                                     std::string& file)
{
    type = crt::Atoi(typeText);
    const std::string extension = GetProgramFileExtension(type);
    // A type without a file extension cannot be sent; CheckItemFiles skips such an item and
    // SendItems fails the load on it.
    if (extension.empty())
        return false;
    // The result is true whenever the type has an extension, whether or not the search found the
    // file; CheckItemFiles looks at the file afterwards.
    FindFileIgnoringCase(m_strFolder + name + "." + extension, file);
    return true;
}

void CFastLoadProject_0::ThreadProc()
{
    // The list is built and every file checked before the link is taken, so a project that cannot
    // be sent whole never reaches the controller.
    if (!CommonStart(false) || !CheckItemFiles() || !TakeLink())
        return;
    if (m_bEncrypted && !m_Stream.Stopped()) {
        if (m_strKey.empty()) {
            m_Stream.FailLoad(m_strSubject + ": Empty password");
            return;
        }
        // This load writes the key exchange unframed, each line ending in CR, and waits for the
        // controller's own prompts between the lines.
        if (!m_Stream.WriteRaw("PROJECT_KEY\r") || !WaitOrFail(10, "Enter project key:", 0, AnyChannel, "no key request"))
            return;
        if (!m_Stream.WriteRaw(m_strKey + "\r") || !WaitOrFail(10, ">>", 0, AnyChannel, "no prompt after the key"))
            return;
    }
    CreateGauge(FormatWithName(LoadModuleString(IDS_LOADING), m_strProgressName));
    // The items go only after the controller answers LOAD_PROJECT with ENQ; without that answer
    // SendItems is skipped.
    if (m_Stream.WriteRaw("LOAD_PROJECT\r") &&
        WaitOrFail(3, std::string(1, ENQ), 0, AnyChannel, "no ENQ after LOAD_PROJECT"))
        SendItems();
    // Nothing of this goes out after a lost link.
    m_Stream.WriteRaw(std::string(1, EOT));
    // The leave-load text follows only a failed or cancelled load; a complete one is ended by EOT
    // alone.
    if (m_Stream.Stopped())
        m_Stream.WriteRaw(LeaveLoadText);
}

// ---- XML project ----

CFastLoadProject_1::CFastLoadProject_1(CProject* owner, const CProjectFile* projectFile,
                                       const std::atomic<bool>* cancel, const std::string& key)
    : CFastLoadProjectBase(owner, projectFile, cancel, key, XmlPolicy())
{
}

bool CFastLoadProject_1::ResolveItem(const std::string& name, const std::string& typeText, int& type,
                                     std::string& file)
{
    // The data item is matched by name in any case and always takes type 7 and the data file that
    // ThreadProc found.
    if (crt::EqualNoCase(name, DataItemName)) {
        type = DataItemType;
        file = m_strDataFile;
        return true;
    }
    type = crt::Atoi(typeText); // stops at GS
    const std::string extension = GetProgramFileExtension(type);
    if (extension.empty())
        return false;
    std::string wanted = m_strFolder + name;
    // A name that already ends in .CAM after at least one character is used as it stands: AXIS.CAM
    // looks for AXIS.CAM, with no second extension.
    if (!(name.size() > 4 && EndsWithNoCase(name, ".CAM")))
        wanted += "." + extension;
    // An IEC program not found with its extension is looked for once more under its bare name.
    if (!FindFileIgnoringCase(wanted, file) && crt::EqualNoCase(extension, "IEC"))
        FindFileIgnoringCase(m_strFolder + name, file);
    return true;
}

bool CFastLoadProject_1::SendKey()
{
    // In the one-line form the key goes quoted, followed by a space and the encryption type when
    // that is not zero, and only the final prompt is awaited.
    if (m_bKeyLine) {
        std::string line = "PROJECT_KEY \"" + m_strKey + "\"";
        if (m_nEncryptionType != 0)
            line += " " + std::to_string(m_nEncryptionType);
        return m_Stream.SendFramed(line, 0) && WaitOrFail(10, ">>", 0, AnyChannel, "no prompt after the key");
    }
    if (m_strKey.empty()) {
        m_Stream.FailLoad(m_strSubject + ": Empty password");
        return false;
    }
    // Otherwise the controller asks for the key. The command, its request, the key line and the
    // prompt each happen only when the step before them succeeded.
    return m_Stream.SendFramed("PROJECT_KEY", 0) &&
           WaitOrFail(10, "Enter project key:", 0, AnyChannel, "no key request") &&
           m_Stream.SendFramed(m_strKey, 0) && WaitOrFail(10, ">>", 0, AnyChannel, "no prompt after the key");
}

void CFastLoadProject_1::ThreadProc()
{
    // Storage numbers go into the items only in stream mode 2.
    if (!CommonStart(m_nStreamMode == 2))
        return;
    // The data item is added after the program items, so it is checked with them and sent last.
    // Outside stream mode 2 the data file is looked for but not sent.
    if (FindProjectDataFile(m_pProjectFile->GetPath(), m_strDataFile) && m_nStreamMode == 2) {
        const std::string item = DataItemName + FS + std::to_string(DataItemType) + GS + "0";
        m_Items.AddCopy(&item);
    }
    if (!CheckItemFiles() || !TakeLink())
        return;
    m_Stream.GetLink()->SetPlainMode();
    // The reset must be answered by QVE(0) and a prompt before anything framed goes out.
    if (!m_Stream.WriteRaw(ResetText) || !WaitOrFail(10, "QVE(0)\r\n>>", 0, AnyChannel, "no answer to the reset"))
        return;
    if (m_bEncrypted && !SendKey())
        return;
    CreateGauge(FormatWithName(LoadModuleString(IDS_LOADING), m_strProgressName));
    // NEW ALL clears the controller, and only its OK leads to the mode command. The second, short
    // wait takes up a further prompt, and nothing fails when none comes.
    if (m_Stream.SendFramed("NEW ALL", 0) && WaitOrFail(10, "OK\r\n>>", 0, AnyChannel, "no answer to NEW ALL")) {
        const std::string modeCommand = m_nStreamMode == 2 ? "QVE(4)" : "QVE(1)";
        if (m_Stream.SendFramed(modeCommand, 0) &&
            WaitOrFail(5, ">>", 0, AnyChannel, "no prompt after " + modeCommand))
            m_Stream.WaitForText(2, ">>", 0, AnyChannel);
    }
    if (!m_Stream.Stopped()) {
        m_Stream.SetSendMode(m_nStreamMode);
        // Send channel 0 and a fresh receive state make the channel-8 command carry its channel
        // prefix, and its answer is read from a known channel.
        m_Stream.SetSendChannel(0);
        m_Stream.ResetReceive();
        if (m_Stream.SendFramed("LOAD_PROJECT(1)", 8) &&
            WaitOrFail(3, std::string(1, ENQ), 0, AnyChannel, "no ENQ after LOAD_PROJECT(1)"))
            SendItems();
    }
    // Nothing of this goes out after a lost link, and no wait waits.
    m_Stream.SendEndOfTransfer();
    // Back in send mode 0, the project framing ends the leave-load text with CR and gives it no
    // channel prefix.
    m_Stream.SetSendMode(0);
    if (m_Stream.SendFramed(LeaveLoadText, 0))
        m_Stream.WaitForText(5, ">>", 0, AnyChannel);
}
