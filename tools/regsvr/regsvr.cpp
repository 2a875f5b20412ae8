// Registers or unregisters an in-process server library by calling its own exports.
//   regsvr [-u] [-s] [--] LIBRARY
#include "platform/com/ComRuntime.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    bool unregister = false, silent = false, options = true;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && (arg == "-u" || arg == "/u")) {
            unregister = true;
        } else if (options && (arg == "-s" || arg == "/s")) {
            silent = true;
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::printf("usage: regsvr [-u] [-s] [--] LIBRARY\n"
                        "Calls the library's DllRegisterServer (or DllUnregisterServer with -u); -s prints\n"
                        "nothing on success. The registry file is $QUENDAL_REGISTRY, else the user's\n"
                        "configuration folder.\n");
            return 0;
        } else if (options && arg == "--") {
            options = false;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // Never a library's name: a mistyped option must not load whatever file it names.
            std::fprintf(stderr, "regsvr: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        } else if (!library.empty()) {
            std::fprintf(stderr, "regsvr: one library only, not also %s (see --help)\n", arg.c_str());
            return 2;
        } else if (arg.empty()) {
            std::fprintf(stderr, "regsvr: an empty library name (see --help)\n");
            return 2;
        } else {
            library = arg;
        }
    }
    if (library.empty()) {
        std::fprintf(stderr, "regsvr: no library named (see --help)\n");
        return 2;
    }
    std::error_code ec;
    const std::string path = std::filesystem::absolute(library, ec).string();
    // The library stays mapped until the tool ends: unloading it would unload what it pulled in as
    // well (the GL and OpenMP runtimes), whose process-lifetime allocations would then look leaked.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path.c_str(), dlerror());
        return 3;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto function = reinterpret_cast<com::DllRegisterServerFn>(dlsym(handle, entry));
    if (!function) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", path.c_str(), entry);
        dlclose(handle);
        return 4;
    }
    const com::HRESULT hr = function();
    dlclose(handle);
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s failed in %s: 0x%08X\n", entry, path.c_str(), static_cast<unsigned>(hr));
        return 5;
    }
    if (!silent) std::printf("%s succeeded in %s\n", entry, path.c_str());
    return 0;
}
