// vestrel-sim: plays a CI-V bus on a pseudo-terminal, for Vestrel or any program that
// listens to CI-V, without a radio.

#include "Bus.h"
#include "CivTraffic.h"
#include "PollingController.h"
#include "ReplayListing.h"
#include "SimulatedLine.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

volatile std::sig_atomic_t stopRequested = 0;

namespace {

struct Options {
    std::uint32_t baud = 19200;
    std::uint8_t radio = 0x94;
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
    app.add_option("--radio", radio, "the radio's address in hex")
        ->type_name("HEX")
        ->check(CLI::Validator(radioAddress, "HEX"))
        ->capture_default_str();
    auto* session = app.add_option("--session", options.session,
                   "which session to play: the same number gives the same bytes")
        ->type_name("N")
        ->capture_default_str();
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
    app.add_option("--count", count, "stop after N messages (with --bus, N frames on the wire)")
        ->type_name("N")
        ->check(CLI::Range(1ul, 1000000000ul));
    app.add_option("--replay", options.replay,
                   "play back a listing (Vestrel's output) instead of a session")
        ->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::exit(app.exit(error) == 0 ? 0 : 2);
    }
    options.radio = static_cast<std::uint8_t>(std::stoul(radio, nullptr, 16));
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

void requestStop(int) { stopRequested = 1; }

// Writes bytes at the line rate: each one leaves no earlier than it would on the wire.
class Pacer {
public:
    explicit Pacer(std::uint32_t baud) : nanosecondsPerByte(10'000'000'000LL / baud) {
        clock_gettime(CLOCK_MONOTONIC, &due);
    }

    bool send(SimulatedLine& line, const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            wait(0);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::size_t ready = 0;  // every byte whose time has come goes in one write
            while (at + ready < bytes.size() && !later(due, now)) {
                advance(nanosecondsPerByte);
                ++ready;
            }
            if (!line.send(bytes.substr(at, ready))) return false;
            at += ready;
        }
        return true;
    }

    // The line stays quiet for a while after a message.
    void quiet(int milliseconds) { advance(milliseconds * 1'000'000LL); }

    void wait(long long extraNanoseconds) {
        advance(extraNanoseconds);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR &&
               !stopRequested) {
        }
    }

private:
    static bool later(const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    }
    void advance(long long nanoseconds) {
        const long long total = due.tv_nsec + nanoseconds;
        due.tv_sec += static_cast<time_t>(total / 1'000'000'000LL);
        due.tv_nsec = static_cast<long>(total % 1'000'000'000LL);
    }

    long long nanosecondsPerByte;
    timespec due{};
};

void announce(const SimulatedLine& line, std::uint32_t baud) {
    std::cerr << "CI-V bus simulator on " << line.path() << " at " << baud << " baud"
              << (line.linkPath().empty() ? "" : " (" + line.linkPath() + ")") << std::endl;
}

// The shared bus: its ports, the radio, and the polling controller with --session.
int runBus(const Options& options) {
    std::vector<std::unique_ptr<SimulatedLine>> lines;
    for (const std::string& link : options.links) {
        lines.push_back(std::make_unique<SimulatedLine>(link));
        announce(*lines.back(), options.baud);
    }
    SimulatedRadio radio(options.radio, options.session, options.transceive);
    std::optional<PollingController> controller;
    if (options.sessionGiven) controller.emplace(options.session, options.radio);
    Bus::Settings settings;
    settings.baud = options.baud;
    settings.echo = options.echo;
    settings.frames = options.count;
    Bus bus(lines, radio, controller ? &*controller : nullptr, settings);
    bus.run();
    return 0;
}

int run(const Options& options, const std::string& replayBytes) {
    if (options.bus) return runBus(options);
    SimulatedLine line(options.links.empty() ? std::string() : options.links.front());
    announce(line, options.baud);
    if (!line.waitForReader()) return 0;

    Pacer pacer(options.baud);
    bool going = true;
    if (!options.replay.empty()) {
        going = pacer.send(line, replayBytes);
    } else {
        CivTraffic traffic(options.session, options.radio);
        for (unsigned long sent = 0; going && (!options.count || sent < *options.count); ++sent) {
            const CivTraffic::Message message = traffic.next();
            going = pacer.send(line, message.bytes);
            pacer.quiet(message.quietMilliseconds);
        }
    }
    // The last bytes are still in the line: give the reader time to take them, since closing
    // the line discards what it has not read.
    for (int waited = 0; going && waited < 50 && line.readerPresent() && !stopRequested; ++waited) {
        usleep(20000);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Options options = parse(argc, argv);

    std::string replayBytes;
    if (!options.replay.empty()) {  // checked whole before anything is sent
        try {
            replayBytes = readReplayListing(options.replay);
        } catch (const ReplayError& error) {
            std::cerr << "vestrel-sim: " << error.what() << "\n";
            return 1;
        }
    }

    struct sigaction stop {};
    stop.sa_handler = requestStop;  // no SA_RESTART: a blocked write or wait gives way
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        return run(options, replayBytes);
    } catch (const std::system_error& error) {
        std::cerr << "vestrel-sim: " << error.what() << "\n";
        return 1;
    }
}
