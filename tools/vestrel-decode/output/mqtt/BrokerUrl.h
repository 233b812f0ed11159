#pragma once

#include <string>

// Where --mqtt points: mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT].
struct BrokerUrl {
    bool tls = false;
    std::string user, host;
    int port = 0;       // 1883, or 8883 for mqtts, unless the URL names one
    std::string shown;  // as messages name the broker: never with a password
};

// Throws StationError, in words that never repeat the URL (it may hold a password).
BrokerUrl parseBrokerUrl(const std::string& url);
