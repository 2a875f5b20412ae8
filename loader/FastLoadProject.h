#pragma once
// The fast loads of a whole project: every program of the project file through one fast-load
// stream. CFastLoadProject_0 serves the INI-like project file (".prj"): raw writes, text only, no
// channels. CFastLoadProject_1 serves the XML project file (".qvv3prj"): it clears the controller
// first, frames the stream with channels and, in stream mode 2, also sends the project's data file.

#include "loader/FastLoadWorker.h"
#include "loader/TList.h"

#include <string>

class CProjectFile;

class CFastLoadProjectBase : public CFastLoadWorker {
public:
    CFastLoadProjectBase(CProject* owner, const CProjectFile* projectFile, const std::atomic<bool>* cancel,
                         const std::string& key, const CFastLoadStream::TPolicy& policy);

protected:
    bool CanStart() const override { return m_pProjectFile != nullptr; }
    // Items for the first 32 programs; false (load failed) when a name is no program name, since
    // names end up in paths and controller commands.
    bool CommonStart(bool withStorage);
    // Every item's file is one that can be sent; false (load failed) otherwise.
    bool CheckItemFiles();
    // Sends the files of the items; the type and file of each item come from ResolveItem.
    void SendItems();
    virtual bool ResolveItem(const std::string& name, const std::string& typeText, int& type, std::string& file) = 0;

    const CProjectFile* m_pProjectFile;
    CTList<std::string> m_Items;
    std::string m_strFolder;
    std::string m_strProgressName;
    bool m_bEncrypted = false;
};

class CFastLoadProject_0 : public CFastLoadProjectBase {
public:
    CFastLoadProject_0(CProject* owner, const CProjectFile* projectFile, const std::atomic<bool>* cancel,
                       const std::string& key);

protected:
    void ThreadProc() override;
    bool ResolveItem(const std::string& name, const std::string& typeText, int& type, std::string& file) override;
};

class CFastLoadProject_1 : public CFastLoadProjectBase {
public:
    CFastLoadProject_1(CProject* owner, const CProjectFile* projectFile, const std::atomic<bool>* cancel,
                       const std::string& key);

    void SetEncryptionType(unsigned long type) { m_nEncryptionType = type; }
    // Whether the controller takes the key in one line; the caller asks the controller before the
    // worker starts, while the command layer still owns the link.
    void SetKeyLineAvailable(bool available) { m_bKeyLine = available; }

protected:
    void ThreadProc() override;
    bool ResolveItem(const std::string& name, const std::string& typeText, int& type, std::string& file) override;

private:
    bool SendKey();

    unsigned long m_nEncryptionType = 0;
    bool m_bKeyLine = false;
    std::string m_strDataFile;
};
