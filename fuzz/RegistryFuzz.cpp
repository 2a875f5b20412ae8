// Registry file: the bytes as the registry file, every key of every hive walked and every value
// read, then one value written and read back.

#include "fuzz/FuzzSupport.h"
#include "platform/registry/Registry.h"

#include <cstdlib>

namespace {

fuzz::TInputFile& RegistryFile() {
    static fuzz::TInputFile file("registry.ini");
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QUENDAL_REGISTRY", RegistryFile().Path().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegistryFile().Write(data, size);
    using namespace reg;
    for (THive hive : {THive::ClassesRoot, THive::CurrentUser, THive::LocalMachine, THive::Users}) {
        TRegistry registry(hive);
        // Breadth first from the hive's root, a bounded number of keys.
        std::vector<std::string> keys = {"\\"};
        for (size_t k = 0; k < keys.size() && k < 64; ++k) {
            if (!registry.OpenKeyReadOnly(keys[k])) continue;
            for (const std::string& name : registry.GetValueNames()) {
                std::string text;
                int number = 0;
                registry.GetDataType(name);
                registry.ReadString(name, text);
                registry.ReadInteger(name, number);
            }
            const std::string base = keys[k] == "\\" ? "\\" : keys[k] + "\\";
            for (const std::string& child : registry.GetKeyNames())
                keys.push_back(base + child);
        }
    }
    TRegistry registry(THive::LocalMachine);
    if (registry.OpenKey("\\Software\\Baldor\\MILServer", true)) {
        registry.WriteInteger("ICMTimeoutBBP2", 15000);
        int timeout = 0;
        registry.ReadInteger("ICMTimeoutBBP2", timeout);
    }
    return 0;
}
