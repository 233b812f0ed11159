// The page server's module: servePage with cpp-httplib, for the program to load on --serve.

#include "Input.h"
#include "Modules.h"
#include "PageServer.h"
#include "VestrelVersion.h"

namespace {
const ModuleHost* host = nullptr;
}

// The program's, which its signal handler sets: the module has no handler of its own.
bool stopRequested() { return host->stopRequested(); }

extern "C" __attribute__((visibility("default"))) const ServeModule* vestrelDecodeServeModule(const ModuleHost* lent) {
    host = lent;
    static const ServeModule module{vestrel::version, &servePage};
    return &module;
}
