// vestrel-sim: plays a CI-V bus on a pseudo-terminal, for Vestrel or any program that
// listens to CI-V, without a radio.

#include "CivTraffic.h"
#include "HexReplay.h"
#include "SimulatedLine.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

volatile std::sig_atomic_t stopRequested = 0;

namespace {

const char* const help = R"(Usage: vestrel-sim [OPTIONS]
Plays a CI-V bus on a pseudo-terminal: a controller (E0) and a radio exchanging polls,
answers, transceive broadcasts, OK and NG replies, collisions and wake-up runs of FE.
The line's device path is printed on standard error; the traffic starts when a program
opens the line, and the simulator ends when that program closes it.

  --baud N        line rate in baud, 10 bits a byte (default 19200)
  --radio HEX     the radio's address (default 94)
  --session N     which session to play: the same number gives the same bytes (default 1)
  --count N       stop after N messages (default: run until stopped)
  --link PATH     also make a symbolic link to the line at PATH, removed at the end
  --replay FILE   play back a hex listing (Vestrel's output) instead of a session
  --help          show this text
)";

struct Options {
    std::uint32_t baud = 19200;
    std::uint8_t radio = 0x94;
    std::uint32_t session = 1;
    std::optional<unsigned long> count;
    std::string link;
    std::string replay;
};

[[noreturn]] void usageError(const std::string& problem) {
    std::cerr << "vestrel-sim: " << problem << "\nTry 'vestrel-sim --help'.\n";
    std::exit(2);
}

unsigned long number(const std::string& option, const std::string& text, int base,
                     unsigned long low, unsigned long high) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, base);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || text[0] == '-' || value < low || value > high) {
        usageError(option + " wants a number from " + std::to_string(low) + " to " +
                   std::to_string(high) + (base == 16 ? " in hex" : "") + ", not '" + text + "'");
    }
    return value;
}

Options parse(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::cout << help;
            std::exit(0);
        }
        if (i + 1 >= argc) usageError(option == "--baud" || option == "--radio" ||
                                              option == "--session" || option == "--count" ||
                                              option == "--link" || option == "--replay"
                                          ? option + " wants a value"
                                          : "unknown option '" + option + "'");
        const std::string value = argv[++i];
        if (option == "--baud") {
            options.baud = static_cast<std::uint32_t>(number(option, value, 10, 50, 4000000));
        } else if (option == "--radio") {
            // Not the controller, and none of the codes that frame messages.
            options.radio = static_cast<std::uint8_t>(number(option, value, 16, 0x01, 0xDF));
        } else if (option == "--session") {
            options.session = static_cast<std::uint32_t>(number(option, value, 10, 0, 0xFFFFFFFF));
        } else if (option == "--count") {
            options.count = number(option, value, 10, 1, 1000000000);
        } else if (option == "--link") {
            options.link = value;
        } else if (option == "--replay") {
            options.replay = value;
        } else {
            usageError("unknown option '" + option + "'");
        }
    }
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

int run(const Options& options, const std::string& replayBytes) {
    SimulatedLine line(options.link);
    std::cerr << "CI-V bus simulator on " << line.path() << " at " << options.baud << " baud"
              << (options.link.empty() ? "" : " (" + options.link + ")") << std::endl;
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
        std::ifstream file(options.replay, std::ios::binary);
        if (!file) {
            std::cerr << "vestrel-sim: cannot read " << options.replay << "\n";
            return 1;
        }
        try {
            replayBytes = parseHexListing(file);
        } catch (const HexListingError& error) {
            std::cerr << "vestrel-sim: " << options.replay << ": " << error.what() << "\n";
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
