// vestrel-sim: plays a CI-V bus on a pseudo-terminal, for Vestrel or any program that
// listens to CI-V, without a radio.

#include "Bus.h"
#include "Clock.h"
#include "Models.h"
#include "CivTraffic.h"
#include "PollingController.h"
#include "ReplayListing.h"
#include "SimulatedLine.h"
#include "StopSignals.h"
#include "VestrelVersion.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Options {
    std::uint32_t baud = 19200;
    std::uint8_t radio = 0x94;
    const civ::Model* model = nullptr;  // the IC-7300
    std::uint32_t session = 1;
    std::optional<unsigned long> count;
    std::vector<std::string> links;
    std::string replay;
    bool bus = false;
    bool echo = true;
    bool sessionGiven = false;
    bool transceive = true;
};

// A bus address in hex: not the controller's, and none of the codes that frame messages.
std::string radioAddress(std::string& text) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || text[0] == '-' || value < 0x01 || value > 0xDF) {
        return "wants an address from 01 to DF in hex, not '" + text + "'";
    }
    return {};
}

// Options as the user gives them; exits with the help text or with 2 and the reason.
Options parse(int argc, char* argv[]) {
    CLI::App app{"Plays a CI-V bus on a pseudo-terminal: a controller (E0) and a radio exchanging\n"
                 "polls, answers, transceive broadcasts, OK and NG replies, collisions and\n"
                 "wake-up runs of FE. The line's device path is printed on standard error; the\n"
                 "traffic starts when a program opens the line, and the simulator ends when that\n"
                 "program closes it.",
                 "vestrel-sim"};
    Options options;
    std::string radio = "94";
    unsigned long count = 0;
    app.add_option("--baud", options.baud, "line rate in baud, 10 bits a byte")
        ->type_name("N")
        ->check(CLI::Range(50, 4000000))
        ->capture_default_str();
    auto* radioOption = app.add_option("--radio", radio, "the radio's address in hex (default: the model's)")
                            ->type_name("HEX")
                            ->check(CLI::Validator(radioAddress, "HEX"));
    std::string modelName = "IC-7300";
    app.add_option("--model", modelName, "with --bus: the radio the bus has, its ranges, modes and bands")
        ->type_name("MODEL")
        ->check(CLI::IsMember({"IC-7300", "IC-705", "IC-9700", "IC-7610"}))
        ->capture_default_str();
    auto* session = app.add_option("--session", options.session,
                   "which session to play: the same number gives the same bytes (default 1);\n"
                   "with --bus no default: only when given, a logging program (E0) polls the radio")
        ->type_name("N");
    app.add_option("--link", options.links,
                   "also make a symbolic link to the line at PATH, removed at the end; with --bus,\n"
                   "one port for each --link")
        ->type_name("PATH")
        ->allow_extra_args(false);
    app.add_flag("--bus", options.bus,
                 "a shared bus instead of a session: whatever a port writes reaches every port\n"
                 "at the bus rate, colliding as on the wire, with the radio answering");
    std::string transceive = "on";
    auto* transceiveOption = app.add_option("--transceive", transceive,
                   "with --bus: the radio's transceive setting; off, it broadcasts no changes")
        ->type_name("on|off")
        ->check(CLI::IsMember({"on", "off"}))
        ->capture_default_str();
    bool noEcho = false;
    app.add_flag("--no-echo", noEcho, "with --bus: a port does not hear its own bytes");
    app.add_option("--count", count, "stop after N messages (with --bus, N frames on the wire and then the answers\n"
                   "they bring)")
        ->type_name("N")
        ->check(CLI::Range(1ul, 1000000000ul));
    app.add_option("--replay", options.replay,
                   "play back a listing (Vestrel's output) instead of a session; a file is checked\n"
                   "first, a pipe (/dev/stdin) is played as it comes")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string("vestrel-sim ") + vestrel::version);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::exit(app.exit(error) == 0 ? 0 : 2);
    }
    options.model = civ::findModelNamed(modelName.c_str());
    options.radio = radioOption->count() > 0 ? static_cast<std::uint8_t>(std::stoul(radio, nullptr, 16))
                                             : options.model->address;
    options.echo = !noEcho;
    options.transceive = transceive == "on";
    options.sessionGiven = session->count() > 0;
    const auto refuse = [&](const std::string& problem) {
        std::cerr << problem << "\nRun with --help for more information.\n";
        std::exit(2);
    };
    if (options.bus && options.links.empty()) refuse("--bus needs a --link for each port");
    if (options.bus && !options.replay.empty()) refuse("--replay cannot be used with --bus");
    if (!options.bus && options.links.size() > 1) refuse("several --link need --bus");
    if (!options.bus && noEcho) refuse("--no-echo needs --bus");
    if (!options.bus && transceiveOption->count() > 0) refuse("--transceive needs --bus");
    if (count > 0) options.count = count;
    return options;
}

// Writes bytes at the line rate: each one leaves no earlier than it would on the wire.
class Pacer {
public:
    Pacer(std::uint32_t baud, const StopSignals& stop)
        : byteTime(10.0 / baud), stop(stop), due(monotonicSeconds()) {}

    bool send(SimulatedLine& line, const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            stop.sleep(due - monotonicSeconds());
            if (stop.requested()) return false;
            const double now = monotonicSeconds();
            // A little late (a loaded machine), the bytes due go together and the rate holds;
            // after a stall no more than catchUp is made up, so that the time lost does not
            // come out as a burst.
            due = std::max(due, now - catchUp);
            std::size_t ready = 0;  // every byte whose time has come goes in one write
            while (at + ready < bytes.size() && due <= now) {
                due += byteTime;
                ++ready;
            }
            if (!line.send(bytes.substr(at, ready), stop)) return false;
            at += ready;
        }
        return true;
    }

    // The line stays quiet for a while after a message.
    void quiet(int milliseconds) { due += milliseconds / 1000.0; }

private:
    static constexpr double catchUp = 0.010;  // 10 bytes at 9600 baud

    double byteTime;
    const StopSignals& stop;
    double due;  // when the next byte may leave
};

void announce(const SimulatedLine& line, std::uint32_t baud) {
    std::cerr << "CI-V bus simulator on " << line.path() << " at " << baud << " baud"
              << (line.linkPath().empty() ? "" : " (" + line.linkPath() + ")") << std::endl;
}

// The shared bus: its ports, the radio, and the polling controller with --session.
int runBus(const Options& options, const StopSignals& stop) {
    std::vector<std::unique_ptr<SimulatedLine>> lines;
    for (const std::string& link : options.links) {
        lines.push_back(std::make_unique<SimulatedLine>(link));
        announce(*lines.back(), options.baud);
    }
    SimulatedRadio radio(options.radio, options.session, options.transceive, options.model);
    std::optional<PollingController> controller;
    if (options.sessionGiven) controller.emplace(options.session, options.radio, 10.0 / options.baud);
    Bus::Settings settings;
    settings.baud = options.baud;
    settings.echo = options.echo;
    settings.frames = options.count;
    Bus bus(lines, radio, controller ? &*controller : nullptr, settings, stop);
    bus.run();
    return 0;
}

int run(const Options& options, ReplayListing* replay, const StopSignals& stop) {
    if (options.bus) return runBus(options, stop);
    SimulatedLine line(options.links.empty() ? std::string() : options.links.front());
    announce(line, options.baud);
    if (!line.waitForReader(stop)) return 0;

    Pacer pacer(options.baud, stop);
    bool going = true;
    if (replay) {
        std::string bytes;
        while (going && replay->next(bytes, stop)) going = pacer.send(line, bytes);
    } else {
        CivTraffic traffic(options.session, options.radio);
        // A session of N messages does not end between a request and its answer.
        for (unsigned long sent = 0;
             going && (!options.count || sent < *options.count || traffic.answerDue()); ++sent) {
            const CivTraffic::Message message = traffic.next();
            going = pacer.send(line, message.bytes);
            pacer.quiet(message.quietMilliseconds);
        }
    }
    // The last bytes are still in the line: give the reader time to take them, since closing
    // the line discards what it has not read.
    if (going) line.waitWhileReaderPresent(1.0, stop);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Options options = parse(argc, argv);
    const StopSignals stop;  // before anything waits
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::optional<ReplayListing> replay;  // a file is checked whole before anything is sent
        if (!options.replay.empty()) replay.emplace(options.replay);
        return run(options, replay ? &*replay : nullptr, stop);
    } catch (const ReplayError& error) {
        std::cerr << "vestrel-sim: " << error.what() << "\n";
        return 1;
    } catch (const std::system_error& error) {
        std::cerr << "vestrel-sim: " << error.what() << "\n";
        return 1;
    }
}
