// Directory listings: the bytes as the text of the controller's answer to "DIR", read into the
// controller's program list (heading, dashed line, one program a line, tables left out, names
// checked). Each listed program is then looked up by its name in the list just read.

#include "fuzz/FuzzSupport.h"
#include "loader/CController.h"
#include "loader/Utilities.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    CController controller;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const bool read = controller.ReadDirectoryListing(reply);
    for (CProgramData* entry = controller.GetFirstProgram(false); entry != nullptr;
         entry = controller.GetNextProgram(entry)) {
        // A listing read without fault holds only valid names, and each is found again.
        if (read && !IsValidProgramName(entry->m_strName)) std::abort();
        if (read && controller.FindProgram(entry->m_strName, false) == nullptr) std::abort();
    }
    return 0;
}
