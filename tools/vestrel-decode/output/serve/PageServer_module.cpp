#include "PageServer.h"

#include "Modules.h"

#include <exception>
#include <iostream>

// --serve through the server's module, loaded now that it is asked for.
int servePage(const ServeAddress& address, const civ::AddressNames& names,
              const std::function<int(EventWriter&, bool&)>& decode) {
    std::string why;
    const auto* module = loadModule<ServeModule>("vestrel-decode-serve.so", VESTREL_SERVE_MODULE_ENTRY, why);
    if (!module) {
        std::cerr << "vestrel-decode: --serve needs the page server's module, which cannot be loaded: " << why
                  << "\n(--html FILE writes the page without it)\n";
        return 2;
    }
    // The decoding runs in the program's own runtime: what it throws stays on this side.
    return module->servePage(address, names, [&decode](EventWriter& writer, bool& stopped) {
        try {
            return decode(writer, stopped);
        } catch (const std::exception& error) {
            std::cerr << "vestrel-decode: " << error.what() << "\n";
            return 2;
        }
    });
}
