#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One message for the broker.
struct MqttMessage {
    std::string topic, payload;
    bool retain = false;
};

// A bus address as topics and ids write it: 94.
std::string hexAddress(std::uint8_t address);
// text as a JSON string, quotes included, appended to out.
void appendJsonString(std::string& out, std::string_view text);
