// Three programs on one radio with and without vestrel-hub: two hamlib rigctl clients (one
// setting the frequency and reading it back, one the mode) and a poller that reads the
// frequency every 50 ms, all at the controller address E0. Arranged three ways, each on a
// simulated radio at 19200 baud (vestrel-sim --bus):
//   - one wire with echo, each program on a port of its own, no hub (a CI-V jack's bus);
//   - one port without echo that all three open at once, no hub (a radio's USB port shared);
//   - the same USB-like port held by vestrel-hub, each program on a link of its own.
// What each program got is counted: read-backs that show what it set or something else,
// hamlib's errors and time-outs, the poller's answers, time-outs, frames that answered
// someone else and fragments; and on the wire, the requests and the jams.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Percentiles.h"
#include "RigctlClient.h"
#include "WireCounter.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string hubProgram = VESTREL_HUB;

struct RigctlFigures {
    bool started = false;
    double startSeconds = 0;  // until rigctl had opened the radio and asked for a command
    long pairs = 0;           // a set and its read-back
    long right = 0;           // the read-back showed what was set
    long wrong = 0;           // it showed something else
    long noValue = 0;         // it showed no value (hamlib gave an error)
    long errors = 0;          // commands that hamlib said failed
    long timeOuts = 0;        // of them, for want of an answer
    bool hung = false;        // a command that never came back
    // The first few read-backs that were not right, as rigctl gave them.
    std::vector<std::string> odd;
    std::vector<double> milliseconds;  // each command's time, set or read
};

struct PollerFigures {
    long requests = 0, answered = 0, timeOuts = 0, othersAnswers = 0, fragments = 0;
    std::vector<double> milliseconds;
};

// One rigctl setting and reading back, as fast as it is answered, until the end.
void setAndReadBack(RigctlClient& client, bool frequency, steady_clock::time_point end,
                    RigctlFigures& figures) {
    for (int turn = 0; steady_clock::now() < end; ++turn) {
        std::string set, read, expected;
        if (frequency) {
            const std::string hertz = std::to_string(14070000 + (turn % 100) * 100);
            set = "F " + hertz;
            read = "f";
            expected = "Frequency: " + hertz + "\n";
        } else {
            set = turn % 2 ? "M USB 2400" : "M CW 500";
            read = "m";
            expected = turn % 2 ? "Mode: USB\nPassband: 2400\n" : "Mode: CW\nPassband: 500\n";
        }
        const auto asked = steady_clock::now();
        const auto setAnswer = client.ask(set, 15s);
        const auto setDone = steady_clock::now();
        const auto readAnswer = setAnswer ? client.ask(read, 15s) : std::nullopt;
        if (!readAnswer) {
            figures.hung = true;
            return;
        }
        figures.milliseconds.push_back(duration<double, std::milli>(setDone - asked).count());
        figures.milliseconds.push_back(
            duration<double, std::milli>(steady_clock::now() - setDone).count());
        // In its interactive mode rigctl tells a failed command on standard output.
        for (const std::string* answer : {&*setAnswer, &*readAnswer}) {
            figures.errors += answer->find("error = ") != std::string::npos;
            figures.timeOuts += answer->find("timed out") != std::string::npos;
        }
        ++figures.pairs;
        if (readAnswer->find(expected) != std::string::npos) {
            ++figures.right;
            continue;
        }
        if (figures.odd.size() < 3)
            figures.odd.push_back(set + " then " + read + ": " + *readAnswer);
        if (readAnswer->find(frequency ? "Frequency: " : "Mode: ") != std::string::npos) {
            ++figures.wrong;
        } else {
            ++figures.noValue;
        }
    }
}

// The poller: a read of the frequency, an answer awaited for up to 500 ms, 50 ms of pause.
// On a wire that echoes, an answer that comes before the echo of the poller's own request
// cannot be its own.
void poll(const std::string& port, bool echo, steady_clock::time_point end,
          PollerFigures& figures) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const std::string request = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
    std::string pending;
    while (steady_clock::now() < end) {
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            break;
        ++figures.requests;
        const auto asked = steady_clock::now();
        bool answered = false, echoed = !echo;
        while (!answered && steady_clock::now() - asked < 500ms) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) continue;
            char chunk[512];
            const ssize_t count = read(fd, chunk, sizeof chunk);
            if (count > 0) pending.append(chunk, static_cast<std::size_t>(count));
            // Each piece up to an FD: the poller's own echo, its answer, another's frame, or a
            // fragment (not a whole frame).
            for (std::size_t fdAt;
                 !answered && (fdAt = pending.find('\xFD')) != std::string::npos;) {
                std::string piece = pending.substr(0, fdAt + 1);
                pending.erase(0, fdAt + 1);
                while (piece.size() > 2 && piece.compare(0, 3, "\xFE\xFE\xFE") == 0)
                    piece.erase(0, 1);
                const bool whole = piece.size() >= 6 && piece.compare(0, 2, "\xFE\xFE") == 0 &&
                                   piece.find('\xFE', 2) == std::string::npos;
                if (piece == request) {
                    echoed = true;
                    continue;
                }
                if (!whole) {
                    ++figures.fragments;
                } else if (echoed && piece.size() == 11 &&
                           piece.compare(0, 5, "\xFE\xFE\xE0\x94\x03") == 0) {
                    answered = true;
                } else if (piece.compare(0, 4, "\xFE\xFE\xE0\x94") == 0) {
                    ++figures.othersAnswers;
                }
            }
        }
        if (answered) {
            ++figures.answered;
            figures.milliseconds.push_back(
                duration<double, std::milli>(steady_clock::now() - asked).count());
        } else {
            ++figures.timeOuts;
        }
        std::this_thread::sleep_for(50ms);
    }
    close(fd);
}

struct Arrangement {
    std::string name;
    bool echo;    // the simulated radio's port echoes
    bool hub;     // vestrel-hub holds it
    bool shared;  // without the hub: one port for all three, else one port each
};

void run(const Arrangement& arrangement, double seconds) {
    const std::string folder =
        temporaryPath("shared-port-" + std::to_string(arrangement.echo) +
                      std::to_string(arrangement.hub) + std::to_string(arrangement.shared));
    mkdir(folder.c_str(), 0755);
    const std::string wire = folder + "/wire";
    std::vector<std::string> simArguments{"--bus", "--baud", "19200", "--link", wire};
    if (!arrangement.echo) simArguments.push_back("--no-echo");
    // The ports the programs open: rigctl, rigctl, poller.
    std::vector<std::string> ports, busPorts;
    if (arrangement.hub) {
        busPorts = {folder + "/radio"};
        ports = {folder + "/frequency", folder + "/mode", folder + "/poller"};
    } else if (arrangement.shared) {
        busPorts = {folder + "/usb"};
        ports = {busPorts[0], busPorts[0], busPorts[0]};
    } else {
        busPorts = ports = {folder + "/frequency", folder + "/mode", folder + "/poller"};
    }
    for (const std::string& port : busPorts)
        simArguments.insert(simArguments.end(), {"--link", port});
    PseudoTerminal simTerminal, hubTerminal;
    MonitorProcess sim(simArguments, simTerminal, running(simulator));
    for (const std::string& port : busPorts) waitFor(port);
    waitFor(wire);
    std::unique_ptr<MonitorProcess> hub;
    if (arrangement.hub) {
        hub = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"19200", busPorts[0], "--link", ports[0], "--link", ports[1],
                                     "--link", ports[2]},
            hubTerminal, running(hubProgram));
        for (const std::string& port : ports) waitFor(port);
    }
    WireCounter counter(wire);

    RigctlFigures rigctls[2];
    PollerFigures poller;
    std::vector<std::unique_ptr<RigctlClient>> clients;
    for (int i = 0; i < 2; ++i) {
        const std::string errors = folder + "/rigctl" + std::to_string(i + 1) + ".log";
        std::remove(errors.c_str());
        clients.push_back(std::make_unique<RigctlClient>(
            std::vector<std::string>{"-m", "3073", "-r", ports[i], "-s", "19200", "-C",
                                     "cache_timeout=0"},
            errors));
    }
    // All three start together, as a station's programs do when the computer starts.
    const auto end =
        steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    counter.count(true);
    std::thread pollerThread([&] { poll(ports[2], arrangement.echo, end, poller); });
    std::vector<std::thread> rigctlThreads;
    for (int i = 0; i < 2; ++i) {
        rigctlThreads.emplace_back([&, i] {
            const auto begun = steady_clock::now();
            rigctls[i].started = clients[i]->ready(15s);
            rigctls[i].startSeconds = duration<double>(steady_clock::now() - begun).count();
            if (rigctls[i].started) setAndReadBack(*clients[i], i == 0, end, rigctls[i]);
        });
    }
    pollerThread.join();
    for (std::thread& thread : rigctlThreads) thread.join();
    counter.count(false);
    clients.clear();
    if (hub) {
        hub->signal(SIGTERM);
        hub->wait(10s);
    }
    sim.signal(SIGTERM);
    sim.wait(5s);

    const char* names[] = {"rigctl setting the frequency", "rigctl setting the mode"};
    for (int i = 0; i < 2; ++i) {
        const RigctlFigures& r = rigctls[i];
        std::printf(
            "| %s | %s | %s after %.1f s | %ld sets read back: %ld right, %ld wrong, %ld without a "
            "value%s; a command took "
            "%.0f ms (median), %.0f ms at worst | %ld (%ld) |\n",
            arrangement.name.c_str(), names[i], r.started ? "yes" : "no", r.startSeconds, r.pairs,
            r.right, r.wrong, r.noValue, r.hung ? "; then a command never came back" : "",
            median(r.milliseconds), percentile(r.milliseconds, 1), r.errors, r.timeOuts);
    }
    std::printf(
        "| %s | poller | at once | %ld reads: %ld answered (median %.1f ms), %ld answers to "
        "another's request, "
        "%ld fragments | %ld time-outs |\n",
        arrangement.name.c_str(), poller.requests, poller.answered, median(poller.milliseconds),
        poller.othersAnswers, poller.fragments, poller.timeOuts);
    std::printf("| %s | the radio's wire | | %.1f requests a second, %ld jams | |\n",
                arrangement.name.c_str(), static_cast<double>(counter.requests()) / seconds,
                counter.jams());
    for (int i = 0; i < 2; ++i) {
        for (const std::string& answer : rigctls[i].odd) {
            std::string oneLine;
            for (char c : answer) oneLine += c == '\n' ? std::string(" / ") : std::string(1, c);
            std::fprintf(stderr, "%s, %s: %s\n", arrangement.name.c_str(), names[i],
                         oneLine.c_str());
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::signal(SIGPIPE, SIG_IGN);
    const double seconds = quick ? 5 : 20;
    std::printf(
        "Two rigctl (-m 3073, caches off) and a poller on one simulated radio at 19200 baud, %.0f "
        "s each\n\n",
        seconds);
    std::printf(
        "| arrangement | program | ready | what it got | commands hamlib said failed (for want of "
        "an answer) |\n|---|---|---|---|---|\n");
    run({"one wire with echo, no hub", true, false, false}, seconds);
    run({"a USB port shared, no hub", false, false, true}, seconds);
    run({"the USB port through vestrel-hub", false, true, false}, seconds);
    return 0;
}
