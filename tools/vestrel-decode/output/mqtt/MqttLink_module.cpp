#include "MqttLink.h"

#include "Modules.h"

// --mqtt through the MQTT module, loaded now that it is asked for.
bool mqttBuiltIn() { return true; }

std::unique_ptr<StationLink> makeMqttLink(const MqttSettings& settings, const civ::AddressNames& names) {
    std::string why;
    const auto* module = loadModule<MqttModule>("vestrel-decode-mqtt.so", VESTREL_MQTT_MODULE_ENTRY, why);
    if (!module) throw StationError("--mqtt needs the MQTT module, which cannot be loaded: " + why);
    std::unique_ptr<StationLink> link = module->makeMqttLink(settings, names, why);
    if (!link) throw StationError(why);
    return link;
}
