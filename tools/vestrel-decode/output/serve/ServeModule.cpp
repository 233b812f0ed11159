// The page server's module: the page server with cpp-httplib, for the program to load on --serve.

#include "Modules.h"
#include "PageServer.h"
#include "VestrelVersion.h"

#include <exception>

namespace {
std::unique_ptr<EventOutput> makeServer(const ServeAddress& address, const civ::AddressNames& names,
                                        bool noticesOnStdout, std::string& why) {
    try {
        return makePageServer(address, names, noticesOnStdout);
    } catch (const std::exception& error) {
        why = error.what();
        return nullptr;
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const ServeModule* vestrelDecodeServeModule(const ModuleHost*) {
    static const ServeModule module{vestrel::version, &makeServer};
    return &module;
}
