#pragma once

#include "Topics.h"

#include <cstdint>
#include <string>
#include <vector>

// Home Assistant's MQTT discovery: one device per radio, with a sensor for the frequency, the
// transmit frequency and the mode and a binary sensor for PTT, each a retained config under
// the prefix.
class Discovery {
public:
    // Throws StationError for a prefix that makes no topic.
    Discovery(const std::string& prefix, const std::string& station, const std::string& base,
              const std::string& statusTopic);

    // Where Home Assistant says online when it starts: the configs are then published again.
    const std::string& homeAssistantStatus() const { return statusOfHomeAssistant; }
    // The configs of the radio at address; model is its name (empty: none known).
    std::vector<MqttMessage> configs(std::uint8_t address, const std::string& model) const;

private:
    std::string prefix, station, base, statusTopic, statusOfHomeAssistant, nodeId;
};
