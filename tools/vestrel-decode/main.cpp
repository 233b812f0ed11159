// vestrel-decode: says what the CI-V traffic in Vestrel's listing means, frame by frame.

#include "Addresses.h"
#include "CaptureInput.h"
#include "Decoder.h"
#include "HtmlPage.h"
#include "HostName.h"
#include "Input.h"
#include "JsonWriter.h"
#include "MqttLink.h"
#include "Output.h"
#include "PageCollector.h"
#include "PageServer.h"
#include "RadioInfoLink.h"
#include "ServeAddress.h"
#include "StationLink.h"
#include "TextWriter.h"
#include "VestrelVersion.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int skippedSomething = 1;
constexpr int cannotGoOn = 2;
constexpr int stationFailed = 1;  // a broker that refused the login or whose certificate failed  // a usage error, an input that cannot be read, a failed write

// Now, as live input knows it: read times, to the monitor's batches.
Moment now() {
    using namespace std::chrono;
    return Moment{duration<double>(steady_clock::now().time_since_epoch()).count(), system_clock::now()};
}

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

// A station's name becomes a level of its topics: no wildcard, no separator, nothing a
// subscriber could take for another station's.
bool validStationName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

// The broker's password: never on the command line, where every user's ps shows it.
std::string mqttPassword(const std::string& passwordFile) {
    if (!passwordFile.empty()) {
        std::ifstream file(passwordFile, std::ios::binary);
        std::string password;
        if (!file || !std::getline(file, password)) {
            throw StationError("cannot read the password file " + passwordFile);
        }
        if (!password.empty() && password.back() == '\r') password.pop_back();
        return password;
    }
    const char* fromEnvironment = std::getenv("VESTREL_MQTT_PASSWORD");
    return fromEnvironment ? fromEnvironment : "";
}

enum class Ended { AtItsEnd, Stopped, OutputFailed, StationFailed };

// Now on the wall clock, the clock of a capture: for a capture read live, through a pipe.
Moment wallNow() {
    using namespace std::chrono;
    const auto wall = system_clock::now();
    return Moment{duration<double>(wall.time_since_epoch()).count(), wall};
}

// Reads one input to its end, until a signal stops it, or until the output fails. A pcapng
// capture is known by its first bytes, and then gives every time itself; anything else is a
// listing, or raw bytes with --binary.
// A capture that cannot be read on leaves its reason in unreadable, after what it held.
// The station's links are served in the same wait, and never hold decoding up.
Ended decodeInput(Input& input, bool binary, Decoder& decoder, EventWriter& writer, Output& output,
                  Output& errors, std::string& unreadable, Station* station) {
    static char buffer[1 << 16];
    std::string head;  // the first bytes, until they say what the input is
    std::optional<CaptureInput> capture;
    bool started = false;
    const auto start = [&] {
        started = true;
        if (CaptureInput::recognises(head)) {
            capture.emplace(decoder);
            decoder.startSource(Source{input.name(), true, Timing::Exact});
            capture->feed(head.data(), head.size());
        } else {
            decoder.startSource(Source{input.name(), binary, input.live() ? Timing::Batches : Timing::None});
            decoder.input(head.data(), head.size(), now());
        }
        head.clear();
    };
    for (;;) {
        int timeoutMs = -1;
        const double deadline = started ? decoder.nextDeadline() : -1;
        if (deadline >= 0) {
            const double wait = std::ceil((deadline - (capture ? wallNow() : now()).seconds) * 1000);
            timeoutMs = wait < 0 ? 0 : static_cast<int>(wait);
        }
        std::vector<Wait>* waits = nullptr;
        if (station) {
            const int stationMs = station->timeoutMs(steadySeconds());
            if (stationMs >= 0 && (timeoutMs < 0 || stationMs < timeoutMs)) timeoutMs = stationMs;
            waits = &station->waits();
        }
        const long count = input.read(buffer, sizeof buffer, timeoutMs, waits);
        if (count == Input::stopped) return Ended::Stopped;
        if (count == 0) break;
        if (count == Input::othersReady) {
            // only the links have news
        } else if (count == Input::timedOut) {
            decoder.timePassed(capture ? wallNow() : now());
        } else if (!started) {
            head.append(buffer, static_cast<std::size_t>(count));
            if (head.size() >= CaptureInput::headSize) start();
        } else if (capture) {
            capture->feed(buffer, static_cast<std::size_t>(count));
            if (!capture->error().empty()) break;
        } else {
            decoder.input(buffer, static_cast<std::size_t>(count), now());
        }
        writer.pieceTold();
        if (input.live()) {  // a live reader sees each event at once
            output.flush();
            errors.flush();
        }
        if (output.failed()) return Ended::OutputFailed;
        if (station) {
            station->serve(steadySeconds(), decoder.summary());
            if (!station->fatal().empty()) return Ended::StationFailed;
        }
    }
    if (!started) start();
    decoder.endSource();
    if (capture && !capture->endError().empty()) unreadable = input.name() + ": " + capture->endError();
    return Ended::AtItsEnd;
}

int writeFailure(const Output& output) {
    std::cerr << "vestrel-decode: could not write the decoding: " << std::strerror(output.error()) << "\n";
    return cannotGoOn;
}

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"Says what the CI-V traffic in Vestrel's listing means, one line per frame, jam,\n"
                 "stretch of noise or Vestrel's own line. Reads the FILEs in order; none, or -,\n"
                 "is standard input: vestrel 19200 ttyUSB0 | vestrel-decode",
                 "vestrel-decode"};
    app.allow_windows_style_options(false);  // /path/to/capture.txt is a file on every platform
    std::vector<std::string> files;
    bool binary = false, stamped = false, summed = false, json = false;
    std::vector<std::string> names;
    app.set_version_flag("--version", std::string("vestrel-decode ") + vestrel::version);
    app.add_option("FILE", files,
                   "a listing written by vestrel, or a capture by vestrel-capture (- for standard input)");
    app.add_flag("--binary", binary, "the input is raw bus bytes, not a listing");
    app.add_flag("--time", stamped,
                 "stamp each event with the time it came, and live answers with their delay\n"
                 "(a capture's answers have theirs without it)");
    app.add_flag("--summary", summed,
                 "at the end (or on Ctrl+C), count per address what was sent and answered");
    app.add_flag("--json", json, "JSON Lines for programs: one object per event");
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
    std::string htmlFile, served;
    auto* html = app.add_option("--html", htmlFile,
                                "write the picture of the bus to one self-contained HTML file")
                     ->type_name("FILE")
                     ->allow_extra_args(false);
    auto* serveOption = app.add_option("--serve", served,
                   "serve the picture of the bus live to a browser, at [ADDRESS:]PORT\n"
                   "(this machine only unless an address is given)")
        ->type_name("[ADDRESS:]PORT")
        ->allow_extra_args(false)
        ->excludes(html)
        ->check(CLI::Validator(
            [](std::string& text) {
                return parseServeAddress(text) ? std::string()
                                               : "wants [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080, not '" +
                                                     text + "'";
            },
            ""));
    MqttSettings mqtt;
    std::string mqttPasswordFile, n1mm;
    std::vector<std::string> radioNumbers;
    std::string station;
    auto* mqttOption =
        app.add_option("--mqtt", mqtt.url,
                       "publish the radios' state and the bus's figures to an MQTT broker:\n"
                       "mqtt://[USER@]HOST[:PORT], or mqtts://... for TLS; the password comes from\n"
                       "VESTREL_MQTT_PASSWORD or --mqtt-password-file")
            ->type_name("URL")
            ->allow_extra_args(false)
            ->excludes(html)
            ->excludes(serveOption);
    app.add_option("--mqtt-password-file", mqttPasswordFile, "the broker's password: the file's first line")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-cafile", mqtt.caFile, "certificates that the broker's must verify against (mqtts)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-cert", mqtt.certFile, "a client certificate for the broker (mqtts)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-key", mqtt.keyFile, "the client certificate's key (mqtts)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->needs(mqttOption);
    app.add_option("--mqtt-keepalive", mqtt.keepAliveSeconds, "seconds between keep-alives (30)")
        ->type_name("SECONDS")
        ->allow_extra_args(false)
        ->check(CLI::Range(5, 3600))
        ->needs(mqttOption);
    app.add_flag("--mqtt-events", mqtt.events, "publish every event too, one message each on vestrel/STATION/events")
        ->needs(mqttOption);
    // A flag, so that the argument after it is never taken for its prefix: only =PREFIX is.
    std::string homeAssistant;
    auto* homeAssistantOption =
        app.add_flag("--homeassistant{homeassistant}", homeAssistant,
                     "announce each radio to Home Assistant by MQTT discovery, under the prefix\n"
                     "homeassistant, or PREFIX as --homeassistant=PREFIX")
            ->needs(mqttOption);
    auto* n1mmOption = app.add_option("--n1mm", n1mm,
                                      "send N1MM+'s RadioInfo over UDP to [HOST:]PORT (127.0.0.1 unless named;\n"
                                      "N1MM's own port is 12060)")
                           ->type_name("[HOST:]PORT")
                           ->allow_extra_args(false)
                           ->excludes(html)
                           ->excludes(serveOption);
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
    app.add_option("--station", station, "the station's name in topics and RadioInfo (the host name)")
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
    if (files.empty()) files.push_back("-");

    civ::AddressNames addressNames;
    for (const std::string& text : names) {
        std::uint8_t address = 0;
        std::string name;
        parseName(text, address, name);
        addressNames.name(address, name);
    }

    // Every input is opened before anything is decoded, so that a wrong name costs nothing.
    std::vector<std::unique_ptr<Input>> inputs;
    try {
        for (const std::string& file : files) inputs.push_back(std::make_unique<Input>(file));
    } catch (const InputError& error) {
        std::cerr << "vestrel-decode: cannot read " << error.what() << "\n";
        return cannotGoOn;
    }

    // The station's links, each set up before anything is decoded.
    const bool stationed = !mqtt.url.empty() || !n1mm.empty();
    std::vector<std::unique_ptr<StationLink>> links;
    if (stationed) {
        if (station.empty()) station = hostName();
        if (!validStationName(station)) station = "vestrel";
        try {
            if (!mqtt.url.empty()) {
                if (!mqttBuiltIn()) throw StationError("this build of vestrel-decode has no MQTT (--mqtt)");
                mqtt.password = mqttPassword(mqttPasswordFile);
                mqtt.station = station;
                if (homeAssistantOption->count() > 0) mqtt.homeAssistantPrefix = homeAssistant;
                links.push_back(makeMqttLink(mqtt, addressNames));
            }
            if (!n1mm.empty()) {
                RadioInfoSettings radioInfo;
                const auto address = parseServeAddress(n1mm);
                if (!address || address->port <= 0) {
                    throw StationError("--n1mm wants [HOST:]PORT, such as 12060 or 192.168.1.255:12060, not '" +
                                       n1mm + "'");
                }
                radioInfo.host = address->host;
                radioInfo.port = static_cast<std::uint16_t>(address->port);
                radioInfo.station = station;
                for (const std::string& text : radioNumbers) {
                    std::uint8_t radio = 0;
                    int number = 0;
                    parseRadioNumber(text, radio, number);
                    radioInfo.radioNumbers.emplace_back(radio, number);
                }
                links.push_back(makeRadioInfoLink(radioInfo, addressNames));
            }
        } catch (const StationError& error) {
            std::cerr << "vestrel-decode: " << error.what() << "\n";
            return cannotGoOn;
        }
    }

    // The picture's time runs with the events as they came, when the input knows it; so does
    // the station's.
    const bool pictured = !htmlFile.empty() || !served.empty();
    for (const auto& input : inputs) stamped = stamped || (stationed && input->live());
    for (const auto& input : inputs) stamped = stamped || (pictured && input->live());

    Output output(stdout);
    Output errors(stderr, 4096);  // a few reports at a time
    // Decodes every input into writer; stopped says whether a signal ended the input.
    const auto decodeAll = [&](EventWriter& writer, bool& stopped, Station* stationLinks) {
        // A picture of a capture has the capture's times: they cost nothing to show.
        Decoder decoder(writer, errors, Decoder::Settings{stamped, pictured});
        stopOnSignals();
        int status = 0;
        std::string unreadable;  // the first capture that could not be read to its end
        try {
            for (auto& input : inputs) {
                std::string why;
                const Ended ended = decodeInput(*input, binary, decoder, writer, output, errors, why,
                                                stationLinks);
                if (unreadable.empty()) unreadable = why;
                if (ended == Ended::StationFailed && stationLinks) {  // only a run with links has them fail
                    output.flush();
                    errors.flush();
                    std::cerr << "vestrel-decode: " << stationLinks->fatal() << "\n";
                    return stationFailed;
                }
                if (ended == Ended::OutputFailed) {
                    errors.flush();
                    return writeFailure(output);
                }
                if (ended == Ended::Stopped) {
                    stopped = true;
                    break;
                }
            }
        } catch (const InputError& error) {
            output.flush();
            errors.flush();
            std::cerr << "vestrel-decode: cannot read " << error.what() << "\n";
            status = cannotGoOn;
            if (!pictured) return status;  // the picture keeps what came before
        }
        decoder.finish();
        if (summed || pictured) writer.summary(decoder.summary());
        if (stationLinks) {
            stationLinks->finish(decoder.summary());
            if (!stationLinks->fatal().empty()) {
                std::cerr << "vestrel-decode: " << stationLinks->fatal() << "\n";
                status = stationFailed;
            }
        }
        output.flush();
        errors.flush();
        if (output.failed()) return writeFailure(output);
        if (!unreadable.empty()) {
            std::cerr << "vestrel-decode: cannot read " << unreadable << "\n";
            status = cannotGoOn;
        }
        if (status == 0 && decoder.summary().skippedTokens > 0) status = skippedSomething;
        return status;
    };

    bool stopped = false;
    if (!served.empty()) {
        return servePage(*parseServeAddress(served), addressNames,
                         [&](EventWriter& writer, bool& stop) { return decodeAll(writer, stop, nullptr); });
    }
    if (!htmlFile.empty()) {
        try {
            PageCollector collector(htmlFile);
            const int status = decodeAll(collector, stopped, nullptr);
            std::string title;
            for (const auto& input : inputs) title += (title.empty() ? "" : ", ") + input->name();
            writeHtmlPage(htmlFile, collector.finish(), addressNames, title);
            return status;
        } catch (const PageError& error) {
            std::cerr << "vestrel-decode: " << error.what() << "\n";
            return cannotGoOn;
        }
    }
    std::unique_ptr<EventWriter> writer;
    if (json) {
        writer = std::make_unique<JsonWriter>(output);
    } else if (!stationed) {  // the station's events go to its links; the terminal has --json
        writer = std::make_unique<TextWriter>(output, addressNames);
    }
    if (stationed) {
        Station tee(writer.get());
        for (auto& link : links) tee.add(std::move(link));
        return decodeAll(tee, stopped, &tee);
    }
    return decodeAll(*writer, stopped, nullptr);
}
