// --mqtt's URL as the link reads it: what each form means, and what each wrong one says
// (never the URL itself, which may hold a password).

#include "BrokerUrl.h"
#include "StationLink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Good {
    std::string url;
    bool tls;
    std::string user, host;
    int port;
    std::string shown;
};

TEST(MqttUrl, EachFormNamesTheBrokerItMeans) {
    const Good cases[] = {
        {"mqtt://broker", false, "", "broker", 1883, "mqtt://broker:1883"},
        {"mqtts://broker", true, "", "broker", 8883, "mqtts://broker:8883"},
        {"mqtt://broker:1884", false, "", "broker", 1884, "mqtt://broker:1884"},
        {"mqtt://broker/", false, "", "broker", 1883, "mqtt://broker:1883"},
        {"mqtt://shack@broker", false, "shack", "broker", 1883, "mqtt://shack@broker:1883"},
        {"mqtts://shack@192.168.1.5:8884", true, "shack", "192.168.1.5", 8884, "mqtts://shack@192.168.1.5:8884"},
        {"mqtt://user@mail.example@broker", false, "user@mail.example", "broker", 1883,
         "mqtt://user@mail.example@broker:1883"},
        {"mqtt://[::1]", false, "", "::1", 1883, "mqtt://[::1]:1883"},
        {"mqtt://[fe80::1]:1885", false, "", "fe80::1", 1885, "mqtt://[fe80::1]:1885"},
        {"mqtt://broker:1", false, "", "broker", 1, "mqtt://broker:1"},
        {"mqtt://broker:65535", false, "", "broker", 65535, "mqtt://broker:65535"},
    };
    for (const Good& test : cases) {
        SCOPED_TRACE(test.url);
        const BrokerUrl broker = parseBrokerUrl(test.url);
        EXPECT_EQ(broker.tls, test.tls);
        EXPECT_EQ(broker.user, test.user);
        EXPECT_EQ(broker.host, test.host);
        EXPECT_EQ(broker.port, test.port);
        EXPECT_EQ(broker.shown, test.shown);
    }
}

TEST(MqttUrl, AWrongOneSaysWhatIsWrongAndNeverShowsAPassword) {
    const std::string form = "--mqtt wants mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]: ";
    const std::pair<std::string, std::string> cases[] = {
        {"broker:1883", form + "it begins with neither"},
        {"http://broker", form + "it begins with neither"},
        {"MQTT://broker", form + "it begins with neither"},
        {"mqtt://", form + "the host is missing"},
        {"mqtt://:1883", form + "the host is missing"},
        {"mqtt://@broker", form + "the user name before @ is empty"},
        {"mqtt://broker/vestrel", form + "nothing but :PORT may follow the host"},
        {"mqtt://broker:", form + "the port after : is missing"},
        {"mqtt://broker:port", form + "the port 'port' is not a number"},
        {"mqtt://broker:-1", form + "the port '-1' is not a number"},
        {"mqtt://broker:123456", form + "the port '123456' is not a number"},
        {"mqtt://broker:0", form + "the port 0 is not from 1 to 65535"},
        {"mqtt://broker:65536", form + "the port 65536 is not from 1 to 65535"},
        {"mqtt://::1", form + "an IPv6 address goes in brackets: [::1]"},
        {"mqtt://[::1", form + "the [ of an IPv6 address is not closed"},
        {"mqtt://[::1]1883", form + "something other than :PORT follows the address"},
        {"mqtt://[::1]:", form + "the port after : is missing"},
        {"mqtt://shack:s3cret@broker",
         "--mqtt: no password in the URL, where every process list shows it; give it in VESTREL_MQTT_PASSWORD or "
         "--mqtt-password-file"},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url);
        try {
            parseBrokerUrl(url);
            ADD_FAILURE() << "taken";
        } catch (const StationError& error) {
            EXPECT_EQ(std::string(error.what()), message);
            EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
        }
    }
}

}  // namespace
