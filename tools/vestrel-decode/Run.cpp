// The one place where a run is wired: the inputs, the tee of outputs, and the one wait loop
// that reads the inputs, runs the decoder's timers and serves the outputs.

#include "CaptureInput.h"
#include "Decoder.h"
#include "HostName.h"
#include "HtmlOutput.h"
#include "Input.h"
#include "JsonOutput.h"
#include "MqttLink.h"
#include "Options.h"
#include "Output.h"
#include "PageServer.h"
#include "RadioInfoLink.h"
#include "ServeAddress.h"
#include "Tee.h"
#include "TextOutput.h"

#include <chrono>
#include <cmath>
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
constexpr int outputFailed = 1;  // a broker that refused the login or whose certificate failed
constexpr int cannotGoOn = 2;    // a usage error, an input that cannot be read, a failed write

// Now, as live input knows it: read times, to the monitor's batches.
Moment now() {
    using namespace std::chrono;
    return Moment{duration<double>(steady_clock::now().time_since_epoch()).count(), system_clock::now()};
}

// Now on the wall clock, the clock of a capture: for a capture read live, through a pipe.
Moment wallNow() {
    using namespace std::chrono;
    const auto wall = system_clock::now();
    return Moment{duration<double>(wall.time_since_epoch()).count(), wall};
}

// The time to wake for the outputs at the latest, in milliseconds from now; negative for none.
int outputsTimeoutMs(const EventOutput& outputs) {
    const double next = outputs.nextDeadline();
    if (next < 0) return -1;
    const double wait = std::ceil((next - steadySeconds()) * 1000);
    return wait < 0 ? 0 : wait > 3600000 ? 3600000 : static_cast<int>(wait);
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

// Every output asked for, each made before anything is decoded, in the order they are told
// each event: standard output's form first. The text form only when nothing else is asked.
void addOutputs(Tee& tee, Options& options, Output& output, const std::string& title) {
    const bool others = !options.htmlFile.empty() || !options.served.empty() || !options.mqtt.url.empty() ||
                        !options.n1mm.empty();
    const bool onStdout = options.json || !others;
    if (options.json) {
        tee.add(makeJsonOutput(output));
    } else if (onStdout) {
        tee.add(makeTextOutput(output, options.names));
    }
    if (!options.htmlFile.empty()) tee.add(makeHtmlOutput(options.htmlFile, options.names, title));
    if (!options.served.empty()) tee.add(makePageServer(*parseServeAddress(options.served), options.names, !onStdout));

    if (options.mqtt.url.empty() && options.n1mm.empty()) return;
    std::string station = options.station.empty() ? hostName() : options.station;
    if (!validStationName(station)) station = "vestrel";
    if (!options.mqtt.url.empty()) {
        if (!mqttBuiltIn()) throw StationError("this build of vestrel-decode has no MQTT (--mqtt)");
        MqttSettings mqtt = options.mqtt;
        mqtt.password = mqttPassword(options.mqttPasswordFile);
        mqtt.station = station;
        tee.add(makeMqttLink(mqtt, options.names));
    }
    if (!options.n1mm.empty()) {
        const auto address = parseServeAddress(options.n1mm);
        if (!address || address->port <= 0) {
            throw StationError("--n1mm wants [HOST:]PORT, such as 12060 or 192.168.1.255:12060, not '" +
                               options.n1mm + "'");
        }
        RadioInfoSettings radioInfo;
        radioInfo.host = address->host;
        radioInfo.port = static_cast<std::uint16_t>(address->port);
        radioInfo.station = station;
        radioInfo.radioNumbers = options.radioNumbers;
        tee.add(makeRadioInfoLink(radioInfo, options.names));
    }
}

enum class Ended { AtItsEnd, Stopped, OutputFailed, OutputsFailed };

// Reads one input to its end, until a signal stops it, or until the output fails. A pcapng
// capture is known by its first bytes, and then gives every time itself; anything else is a
// listing, or raw bytes with --binary.
// A capture that cannot be read on leaves its reason in unreadable, after what it held.
// The outputs are served in the same wait, and never hold decoding up.
Ended decodeInput(Input& input, bool binary, Decoder& decoder, EventOutput& outputs, Output& output,
                  Output& errors, std::string& unreadable) {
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
    std::vector<Wait> waits;
    for (;;) {
        int timeoutMs = -1;
        const double deadline = started ? decoder.nextDeadline() : -1;
        if (deadline >= 0) {
            const double wait = std::ceil((deadline - (capture ? wallNow() : now()).seconds) * 1000);
            timeoutMs = wait < 0 ? 0 : static_cast<int>(wait);
        }
        const int outputsMs = outputsTimeoutMs(outputs);
        if (outputsMs >= 0 && (timeoutMs < 0 || outputsMs < timeoutMs)) timeoutMs = outputsMs;
        waits.clear();
        outputs.waits(waits);
        const long count = input.read(buffer, sizeof buffer, timeoutMs, waits.empty() ? nullptr : &waits);
        if (count == Input::stopped) return Ended::Stopped;
        if (count == 0) break;
        if (count == Input::othersReady) {
            // only the outputs have news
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
        outputs.pieceTold();
        if (input.live()) {  // a live reader sees each event at once
            output.flush();
            errors.flush();
        }
        if (output.failed()) return Ended::OutputFailed;
        outputs.serve(steadySeconds(), waits, decoder.summary());
        if (!outputs.fatal().empty()) return Ended::OutputsFailed;
    }
    if (!started) start();
    decoder.endSource();
    if (capture && !capture->endError().empty()) unreadable = input.name() + ": " + capture->endError();
    return Ended::AtItsEnd;
}

// After the inputs: the outputs that go on are served until a stop signal, or until one fails.
void linger(EventOutput& outputs, const Summary& summary) {
    std::vector<Wait> waits;
    while (!stopRequested() && outputs.fatal().empty()) {
        waits.clear();
        outputs.waits(waits);
        waitForOthers(waits, outputsTimeoutMs(outputs));
        outputs.serve(steadySeconds(), waits, summary);
    }
}

int writeFailure(const Output& output) {
    std::cerr << "vestrel-decode: could not write the decoding: " << std::strerror(output.error()) << "\n";
    return cannotGoOn;
}

}  // namespace

bool validStationName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

int runDecoder(Options options) {
    if (options.files.empty()) options.files.push_back("-");
    // Every input is opened before anything is decoded, so that a wrong name costs nothing.
    std::vector<std::unique_ptr<Input>> inputs;
    try {
        for (const std::string& file : options.files) inputs.push_back(std::make_unique<Input>(file));
    } catch (const InputError& error) {
        std::cerr << "vestrel-decode: cannot read " << error.what() << "\n";
        return cannotGoOn;
    }
    std::string title;  // the picture's
    for (const auto& input : inputs) title += (title.empty() ? "" : ", ") + input->name();

    Output output(stdout);
    Output errors(stderr, 4096);  // a few reports at a time
    Tee outputs(options.summed);
    try {
        addOutputs(outputs, options, output, title);
    } catch (const OutputError& error) {
        std::cerr << "vestrel-decode: " << error.what() << "\n";
        return cannotGoOn;
    }

    // A station's and a picture's time runs with the events as they came, when the input knows
    // it; a picture of a capture has the capture's times: they cost nothing to show.
    bool stamped = options.stamped;
    for (const auto& input : inputs) stamped = stamped || (outputs.timesLive() && input->live());
    const bool pictured = outputs.picture();
    Decoder decoder(outputs, errors, Decoder::Settings{stamped, pictured, !options.summed});
    stopOnSignals();
    int status = 0;
    bool stopped = false;
    std::string unreadable;  // the first capture that could not be read to its end
    try {
        for (auto& input : inputs) {
            std::string why;
            const Ended ended = decodeInput(*input, options.binary, decoder, outputs, output, errors, why);
            if (unreadable.empty()) unreadable = why;
            if (ended == Ended::OutputsFailed) {
                output.flush();
                errors.flush();
                std::cerr << "vestrel-decode: " << outputs.fatal() << "\n";
                return outputFailed;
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
    outputs.summary(decoder.summary());
    outputs.pieceTold();
    output.flush();
    errors.flush();
    if (!stopped && !stopRequested() && outputs.linger()) linger(outputs, decoder.summary());
    try {
        outputs.finish(decoder.summary());
    } catch (const OutputError& error) {
        output.flush();
        std::cerr << "vestrel-decode: " << error.what() << "\n";
        return cannotGoOn;
    }
    if (!outputs.fatal().empty()) {
        std::cerr << "vestrel-decode: " << outputs.fatal() << "\n";
        status = outputFailed;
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
}
