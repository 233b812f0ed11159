#pragma once

#include "Addresses.h"
#include "StationLink.h"

#include <memory>
#include <optional>
#include <string>

// What --mqtt and its options say.
struct MqttSettings {
    std::string url;           // mqtt://[USER@]HOST[:PORT] or mqtts://...
    std::string password;      // from VESTREL_MQTT_PASSWORD or --mqtt-password-file; never shown
    std::string caFile;        // --mqtt-cafile
    std::string certFile;      // --mqtt-cert
    std::string keyFile;       // --mqtt-key
    int keepAliveSeconds = 30;
    std::string station;       // the topics' vestrel/<station>/
    std::optional<std::string> homeAssistantPrefix;  // discovery, when asked for
    bool events = false;       // --mqtt-events: every event on the events topic too
};

// The radios' state, the bus's figures and, when asked for, the events on an MQTT broker.
// Throws StationError for settings that cannot work (a URL that is not one); a broker that
// cannot be reached is said once and tried again.
std::unique_ptr<StationLink> makeMqttLink(const MqttSettings& settings, const civ::AddressNames& names);
// Whether this build can speak MQTT at all (the Windows build has no libmosquitto).
bool mqttBuiltIn();
