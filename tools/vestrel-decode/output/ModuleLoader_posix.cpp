#include "Modules.h"

#include "Input.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

void* loadModuleEntry(const char* file, const char* entry, std::string& why) {
    // The modules' folder is where the build and the installation put it, from the program's
    // own folder: the build tree and every installation prefix alike.
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        why = "cannot tell where vestrel-decode is (/proc/self/exe)";
        return nullptr;
    }
    std::string path(program, static_cast<std::size_t>(length));
    path.erase(path.rfind('/') + 1);
    path += VESTREL_MODULE_FOLDER "/";
    path += file;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = dlerror();
        why = error ? error : path + ": cannot be loaded";
        return nullptr;
    }
    void* found = dlsym(module, entry);
    if (!found) {
        why = path + " is not vestrel-decode's module (it has no " + entry + ")";
        dlclose(module);
    }
    return found;  // loaded for the rest of the run: its code is in use until the end
}

const ModuleHost& moduleHost() {
    static const ModuleHost host{&stopRequested};
    return host;
}
