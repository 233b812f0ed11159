#include "BrokerUrl.h"

#include "StationLink.h"

namespace {

[[noreturn]] void badUrl(const std::string& why) {
    throw StationError("--mqtt wants mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]: " + why);
}

}  // namespace

BrokerUrl parseBrokerUrl(const std::string& url) {
    BrokerUrl broker;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        broker.tls = true;
        rest = url.substr(8);
    } else {
        badUrl("it begins with neither");
    }
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        broker.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (broker.user.find(':') != std::string::npos) {
            throw StationError("--mqtt: no password in the URL, where every process list shows it; give it in "
                               "VESTREL_MQTT_PASSWORD or --mqtt-password-file");
        }
        if (broker.user.empty()) badUrl("the user name before @ is empty");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('/') != std::string::npos) badUrl("nothing but :PORT may follow the host");
    std::string port;
    bool bracketed = false;
    if (!rest.empty() && rest[0] == '[') {  // [::1]:1883
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) badUrl("the [ of an IPv6 address is not closed");
        broker.host = rest.substr(1, close - 1);
        bracketed = true;
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') badUrl("something other than :PORT follows the address");
            port = after.substr(1);
            if (port.empty()) badUrl("the port after : is missing");
        }
    } else {
        const std::size_t colon = rest.find(':');
        broker.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) badUrl("the port after : is missing");
            if (port.find(':') != std::string::npos) badUrl("an IPv6 address goes in brackets: [::1]");
        }
    }
    if (broker.host.empty()) badUrl("the host is missing");
    broker.port = broker.tls ? 8883 : 1883;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
            badUrl("the port '" + port + "' is not a number");
        }
        broker.port = std::stoi(port);
        if (broker.port < 1 || broker.port > 65535) badUrl("the port " + port + " is not from 1 to 65535");
    }
    broker.shown = std::string(broker.tls ? "mqtts://" : "mqtt://") + (broker.user.empty() ? "" : broker.user + "@") +
                   (bracketed ? "[" + broker.host + "]" : broker.host) + ":" + std::to_string(broker.port);
    return broker;
}
