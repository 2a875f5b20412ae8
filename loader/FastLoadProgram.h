#pragma once
// The program fast load: one program file sent through the fast-load stream on a worker thread,
// then "&Z," with the program name so that the controller files it.

#include "loader/FastLoadWorker.h"

#include <string>

class CFastLoadProgram : public CFastLoadWorker {
public:
    CFastLoadProgram(CProject* owner, const std::string& file, const std::atomic<bool>* cancel,
                     const std::string& key);

    void SetEncryptionType(int type) { m_nEncryptionType = type; }

protected:
    void ThreadProc() override;

private:
    // The key step of an encrypted program; false when the load has to end at once.
    bool SendKey();
    // WaitOrFail with the status text the caller shows, which also names the cause.
    bool WaitWithStatus(int seconds, const std::string& text, int keep, int channel, const std::string& status);

    std::string m_strFile;
    int m_nEncryptionType = 0;
};

// "Loading %s" (or another text of the module) with the name in place of %s.
std::string FormatWithName(const std::string& pattern, const std::string& name);
