// The MQTT module: the link to a broker with libmosquitto, for the program to load on --mqtt.

#include "Modules.h"
#include "VestrelVersion.h"

extern "C" __attribute__((visibility("default"))) const MqttModule* vestrelDecodeMqttModule(const ModuleHost*) {
    static const MqttModule module{vestrel::version, &makeMqttLink};
    return &module;
}
