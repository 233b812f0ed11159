#pragma once

#include "Addresses.h"
#include "EventOutput.h"
#include "MqttLink.h"
#include "ServeAddress.h"
#include "VestrelVersion.h"

#include <cstring>
#include <memory>
#include <string>

// The parts of vestrel-decode that need large libraries, each a module of its own that the
// program loads only when an option asks for it: the page's server (cpp-httplib, which brings
// OpenSSL, zlib and brotli) for --serve, and the MQTT link (libmosquitto, with OpenSSL) for
// --mqtt. A plain decoding maps none of them. The modules are built with the program and
// installed in a folder of their own, found from where the program is.

// What the program lends a module: the state that must be the program's one copy.
struct ModuleHost {
    bool (*stopRequested)();
};

struct ServeModule {
    const char* version;  // the build's: a module of another build is refused
    // Null, with why, when the page cannot be served (the port in use).
    std::unique_ptr<EventOutput> (*makePageServer)(const ServeAddress& address, const civ::AddressNames& names,
                                                   bool noticesOnStdout, std::string& why);
};

// No exception crosses between the program and a module: the program carries its own C++
// runtime (which keeps a plain decoding small), a module uses the system's, and what one
// throws the other might not catch. Each entry says its failures in words instead.
struct MqttModule {
    const char* version;
    // Null, with why, for settings that cannot work.
    std::unique_ptr<StationLink> (*makeMqttLink)(const MqttSettings& settings, const civ::AddressNames& names,
                                                 std::string& why);
};

// Each module's one exported symbol.
#define VESTREL_SERVE_MODULE_ENTRY "vestrelDecodeServeModule"
#define VESTREL_MQTT_MODULE_ENTRY "vestrelDecodeMqttModule"

// Loads the module file (a name in the modules' folder) and returns its entry, or null with
// why it cannot be loaded (the dynamic loader's words, which name the file) in why.
void* loadModuleEntry(const char* file, const char* entry, std::string& why);
// The program's lending.
const ModuleHost& moduleHost();

// The module of this build in file, through its entry; or null, with why.
template <typename Module>
const Module* loadModule(const char* file, const char* entry, std::string& why) {
    const auto found = reinterpret_cast<const Module* (*)(const ModuleHost*)>(loadModuleEntry(file, entry, why));
    const Module* module = found ? found(&moduleHost()) : nullptr;
    if (module && std::strcmp(module->version, vestrel::version) != 0) {
        why = std::string("its module is of vestrel-decode ") + module->version + ", this is " + vestrel::version;
        return nullptr;
    }
    return module;
}
