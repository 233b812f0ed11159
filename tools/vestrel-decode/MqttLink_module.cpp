/*
 * Builds the MQTT link from a shared module that is loaded only when --mqtt asks for it. The
 * module's version string must equal this program's, and only then is the module asked for the
 * link; every failure becomes a StationError that carries the reason gathered in why.
 */
#include "MqttLink.h"

#include "Modules.h"
#include "VestrelVersion.h"

#include <cstring>

// --mqtt through the MQTT module, loaded now that it is asked for.
bool mqttBuiltIn() { return true; }

std::unique_ptr<StationLink> makeMqttLink(const MqttSettings& settings, const civ::AddressNames& names) {
    std::string why;
    const auto entry = reinterpret_cast<MqttModuleEntry>(
        loadModuleEntry("vestrel-decode-mqtt.so", VESTREL_MQTT_MODULE_ENTRY, why));
    const MqttModule* module = entry ? entry(&moduleHost()) : nullptr;
    // The versions must match byte for byte; a module that differs is treated as not loaded.
    if (module && std::strcmp(module->version, vestrel::version) != 0) {
        why = std::string("its module is of vestrel-decode ") + module->version + ", this is " + vestrel::version;
        module = nullptr;
    }
    if (!module) throw StationError("--mqtt needs the MQTT module, which cannot be loaded: " + why);
    std::unique_ptr<StationLink> link = module->makeMqttLink(settings, names, why);
    // The module leaves its reason in why when it returns no link.
    if (!link) throw StationError(why);
    return link;
}
