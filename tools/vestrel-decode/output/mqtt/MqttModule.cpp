// The MQTT module: the link to a broker with libmosquitto, for the program to load on --mqtt.

#include "Modules.h"
#include "VestrelVersion.h"

#include <exception>

namespace {
std::unique_ptr<StationLink> makeLink(const MqttSettings& settings, const civ::AddressNames& names, std::string& why) {
    try {
        return makeMqttLink(settings, names);
    } catch (const std::exception& error) {
        why = error.what();
        return nullptr;
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const MqttModule* vestrelDecodeMqttModule(const ModuleHost*) {
    static const MqttModule module{vestrel::version, &makeLink};
    return &module;
}
