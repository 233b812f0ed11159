// vestrel-decode: says what the CI-V traffic in Vestrel's listing means, frame by frame.

#include "Models.h"
#include "Options.h"
#include "ServeAddress.h"
#include "VestrelVersion.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int cannotGoOn = 2;  // a usage error

// "94=my IC-7300": an address in hex and its name.
bool parseName(const std::string& text, std::uint8_t& address, std::string& name) {
    const std::size_t equals = text.find('=');
    if (equals == 0 || equals == std::string::npos || equals > 2) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < equals; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    address = static_cast<std::uint8_t>(value);
    name = text.substr(equals + 1);
    return true;
}

// "94=2": an address in hex and its radio number for N1MM.
bool parseRadioNumber(const std::string& text, std::uint8_t& address, int& number) {
    std::string digits;
    if (!parseName(text, address, digits) || digits.empty() || digits.size() > 2) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    number = std::stoi(digits);
    return number >= 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"Says what the CI-V traffic in Vestrel's listing means, one line per frame, jam,\n"
                 "stretch of noise or Vestrel's own line. Reads the FILEs in order; none, or -,\n"
                 "is standard input: vestrel 19200 ttyUSB0 | vestrel-decode",
                 "vestrel-decode"};
    app.allow_windows_style_options(false);  // /path/to/capture.txt is a file on every platform
    app.footer("Radios read by model at their default address (others by the general commands):\n" +
               civ::describeModels());
    Options options;
    std::vector<std::string> names;
    app.set_version_flag("--version", std::string("vestrel-decode ") + vestrel::version);
    app.add_option("FILE", options.files,
                   "a listing written by vestrel, or a capture by vestrel-capture (- for standard input)");
    app.add_flag("--binary", options.binary, "the input is raw bus bytes, not a listing");
    app.add_flag("--time", options.stamped,
                 "stamp each event with the time it came, and live answers with their delay\n"
                 "(a capture's answers have theirs without it)");
    app.add_flag("--summary", options.summed,
                 "at the end (or on Ctrl+C), count per address what was sent and answered");
    app.add_flag("--json", options.json, "JSON Lines for programs: one object per event");
    app.add_option("--name", names, "name an address in the output: --name 94=shack-radio")
        ->type_name("HEX=TEXT")
        ->allow_extra_args(false)  // each --name takes one value; files may follow
        ->check(CLI::Validator(
            [](std::string& text) {
                std::uint8_t address = 0;
                std::string name;
                return parseName(text, address, name)
                           ? std::string()
                           : "wants HEX=TEXT, an address and its name, not '" + text + "'";
            },
            ""));  // no description: --help shows the type name, and would show it twice
    app.add_option("--html", options.htmlFile,
                                "write the picture of the bus to one self-contained HTML file")
                     ->type_name("FILE")
                     ->allow_extra_args(false);
    app.add_option("--serve", options.served,
                   "serve the picture of the bus live to a browser on PORT\n"
                   "(of this machine only unless an ADDRESS is given)")
        ->type_name("[ADDRESS:]PORT")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) {
                return parseServeAddress(text) ? std::string()
                                               : "wants [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080, not '" +
                                                     text + "'";
            },
            ""));
    std::vector<std::string> radioNumbers;
    auto* mqttOption =
        app.add_option("--mqtt", options.mqtt.url,
                       "publish the radios' state and the bus's figures to an MQTT broker:\n"
                       "mqtt://[USER@]HOST[:PORT], or mqtts://... for TLS; the password comes from\n"
                       "VESTREL_MQTT_PASSWORD or --mqtt-password-file")
            ->type_name("URL")
            ->allow_extra_args(false);
    app.add_option("--mqtt-password-file", options.mqttPasswordFile, "the broker's password: the file's first line")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-cafile", options.mqtt.caFile, "certificates that the broker's must verify against (mqtts)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-cert", options.mqtt.certFile, "a client certificate for the broker (mqtts)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-key", options.mqtt.keyFile, "the client certificate's key (mqtts)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-keepalive", options.mqtt.keepAliveSeconds, "seconds between keep-alives (30)")
        ->type_name("SECONDS")
        ->allow_extra_args(false)
        ->check(CLI::Range(5, 3600))
        ->needs(mqttOption);
    app.add_flag("--mqtt-events", options.mqtt.events,
                 "publish every event too, one message each on vestrel/STATION/events")
        ->needs(mqttOption);
    // A flag, so that the argument after it is never taken for its prefix: only =PREFIX is.
    std::string homeAssistant;
    auto* homeAssistantOption =
        app.add_flag("--homeassistant{homeassistant}", homeAssistant,
                     "announce each radio to Home Assistant by MQTT discovery, under the prefix\n"
                     "homeassistant, or PREFIX as --homeassistant=PREFIX")
            ->needs(mqttOption);
    auto* n1mmOption = app.add_option("--n1mm", options.n1mm,
                                      "send N1MM+'s RadioInfo over UDP to PORT (of 127.0.0.1 unless a HOST is\n"
                                      "named; N1MM's own port is 12060)")
                           ->type_name("[HOST:]PORT")
                           ->allow_extra_args(false);
    app.add_option("--n1mm-radio", radioNumbers,
                   "N1MM's radio number for an address: --n1mm-radio 94=1 (else in the order heard)")
        ->type_name("HEX=N")
        ->allow_extra_args(false)
        ->needs(n1mmOption)
        ->check(CLI::Validator(
            [](std::string& text) {
                std::uint8_t address = 0;
                int number = 0;
                return parseRadioNumber(text, address, number)
                           ? std::string()
                           : "wants HEX=N, an address and a radio number from 1, not '" + text + "'";
            },
            ""));
    app.add_option("--station", options.station, "the station's name in topics and RadioInfo (the host name)")
        ->type_name("NAME")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) {
                return validStationName(text)
                           ? std::string()
                           : "wants letters, digits, '-', '_' or '.', not '" + text + "'";
            },
            ""));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : cannotGoOn;
    }
    for (const std::string& text : names) {
        std::uint8_t address = 0;
        std::string name;
        parseName(text, address, name);
        options.names.name(address, name);
    }
    if (homeAssistantOption->count() > 0) options.mqtt.homeAssistantPrefix = homeAssistant;
    for (const std::string& text : radioNumbers) {
        std::uint8_t radio = 0;
        int number = 0;
        parseRadioNumber(text, radio, number);
        options.radioNumbers.emplace_back(radio, number);
    }
    return runDecoder(std::move(options));
}
