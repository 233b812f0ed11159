/*
 * Builds the retained discovery configs for each radio. The constructor checks the prefix and
 * derives the node id and the topic under the prefix where the consumer says it is online. configs
 * then assembles four JSON messages for one address. All four share a device block that names the
 * station's status topic as their availability. Each points its state_topic at a bare value under
 * base radio/<hex>/.
 */
#include "Discovery.h"

#include "StationLink.h"

#include <mosquitto.h>

#include <algorithm>

Discovery::Discovery(const std::string& prefix, const std::string& station, const std::string& base,
                     const std::string& statusTopic)
    : prefix(prefix), station(station), base(base), statusTopic(statusTopic), statusOfHomeAssistant(prefix + "/status"),
      nodeId("vestrel_" + station) {
    // The prefix is checked through the topic it makes, so a wildcard fails
    // mosquitto_pub_topic_check; a trailing slash is refused on its own.
    if (prefix.empty() || prefix.back() == '/' || mosquitto_pub_topic_check(statusOfHomeAssistant.c_str()) != MOSQ_ERR_SUCCESS ||
        mosquitto_validate_utf8(prefix.c_str(), static_cast<int>(prefix.size())) != MOSQ_ERR_SUCCESS) {
        throw StationError("--homeassistant wants a topic prefix such as homeassistant (UTF-8, without # or +), "
                           "not '" + prefix + "'");
    }
    // A station a.b gives node id vestrel_a_b.
    std::replace(nodeId.begin(), nodeId.end(), '.', '_');  // discovery's ids: letters, digits, _ and -
}

std::vector<MqttMessage> Discovery::configs(std::uint8_t address, const std::string& known) const {
    const std::string hex = hexAddress(address);
    const std::string id = nodeId + "_" + hex;
    const std::string model = known.empty() ? "radio " + hex : known;
    // The block starts with a comma and closes both the device and the outer object, so it must
    // come last, after extra.
    std::string device = ",\"availability_topic\":";
    appendJsonString(device, statusTopic);
    device += ",\"device\":{\"identifiers\":[";
    appendJsonString(device, id);
    device += "],\"name\":";
    appendJsonString(device, model + " at " + station);
    device += ",\"model\":";
    appendJsonString(device, model);
    device += ",\"manufacturer\":\"Icom\"}}";
    std::vector<MqttMessage> messages;
    const auto config = [&](const char* component, const char* object, const char* name, const char* stateName,
                            const std::string& extra) {
        std::string json = "{\"name\":";
        appendJsonString(json, name);
        json += ",\"unique_id\":";
        appendJsonString(json, id + "_" + object);
        json += ",\"state_topic\":";
        appendJsonString(json, base + "radio/" + hex + "/" + stateName);
        json += extra + device;
        // Retained, so a consumer that starts later still finds it.
        messages.push_back({prefix + "/" + component + "/" + id + "/" + object + "/config", json, true});
    };
    config("sensor", "frequency", "Frequency", "frequency_hz",
           ",\"device_class\":\"frequency\",\"unit_of_measurement\":\"Hz\",\"state_class\":\"measurement\","
           "\"icon\":\"mdi:sine-wave\"");
    config("sensor", "tx_frequency", "Transmit frequency", "tx_frequency_hz",
           ",\"device_class\":\"frequency\",\"unit_of_measurement\":\"Hz\",\"state_class\":\"measurement\","
           "\"icon\":\"mdi:sine-wave\"");
    config("sensor", "mode", "Mode", "mode", ",\"icon\":\"mdi:radio\"");
    config("binary_sensor", "ptt", "PTT", "ptt",
           ",\"payload_on\":\"true\",\"payload_off\":\"false\",\"icon\":\"mdi:radio-tower\"");
    return messages;
}
