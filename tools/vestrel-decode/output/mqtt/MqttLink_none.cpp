#include "MqttLink.h"

// A build without libmosquitto (the Windows cross build): --mqtt says so and nothing else.
bool mqttBuiltIn() { return false; }

std::unique_ptr<StationLink> makeMqttLink(const MqttSettings&, const civ::AddressNames&) {
    throw StationError("this build of vestrel-decode has no MQTT (--mqtt)");
}
