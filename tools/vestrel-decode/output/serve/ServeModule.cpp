// The page server's module: servePage with cpp-httplib, for the program to load on --serve.

#include "Input.h"
#include "Modules.h"
#include "PageServer.h"
#include "VestrelVersion.h"

#include <exception>
#include <iostream>

namespace {
const ModuleHost* host = nullptr;
}

// The program's, which its signal handler sets: the module has no handler of its own.
bool stopRequested() { return host->stopRequested(); }

namespace {
int serve(const ServeAddress& address, const civ::AddressNames& names,
          const std::function<int(EventWriter&, bool&)>& decode) {
    try {
        return servePage(address, names, decode);
    } catch (const std::exception& error) {
        std::cerr << "vestrel-decode: cannot serve the page: " << error.what() << "\n";
        return 2;
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const ServeModule* vestrelDecodeServeModule(const ModuleHost* lent) {
    host = lent;
    static const ServeModule module{vestrel::version, &serve};
    return &module;
}
