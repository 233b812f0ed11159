#include "PageServer.h"

#include "Modules.h"

// --serve through the server's module, loaded now that it is asked for.
std::unique_ptr<EventOutput> makePageServer(const ServeAddress& address, const civ::AddressNames& names,
                                            bool noticesOnStdout) {
    std::string why;
    const auto* module = loadModule<ServeModule>("vestrel-decode-serve.so", VESTREL_SERVE_MODULE_ENTRY, why);
    if (!module) {
        throw OutputError("--serve needs the page server's module, which cannot be loaded: " + why +
                          "\n(--html FILE writes the page without it)");
    }
    std::unique_ptr<EventOutput> server = module->makePageServer(address, names, noticesOnStdout, why);
    if (!server) throw OutputError(why);
    return server;
}
