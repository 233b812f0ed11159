// vestrel-hub's CPU beside vestrel-capture's on the same traffic: one simulated radio
// (vestrel-sim --bus --no-echo at 115200 baud) with the hub on one port and vestrel-capture on
// another, both writing a record to a file; three programs on the hub's links poll the radio
// flat out (each its own read, the next one written as soon as its answer has come). The
// capture sees on its port every byte the radio's wire carries, so both have the same
// traffic at the same moments; the ratio is taken round by round. Before that, both idle with
// the links open and nobody sending.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Percentiles.h"
#include "ProcessCpu.h"
#include "RawPort.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string hubProgram = VESTREL_HUB;
const std::string captureProgram = VESTREL_CAPTURE;

// Reads until a frame from the radio (FE FE .. 94 .. FD) has ended; false after a second
// without one.
bool answerComes(int fd) {
    std::string got;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) return false;
        char chunk[256];
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count <= 0) return false;
        got.append(chunk, static_cast<std::size_t>(count));
        const std::size_t head = got.find("\xFE\xFE\xE0\x94");
        if (head != std::string::npos && got.find('\xFD', head) != std::string::npos) return true;
    }
}

// One setting of the hub, idle and then flat out for the rounds: the table's rows, the
// ratios and the idle CPU.
struct Figures {
    double hubIdle = 0;
    std::vector<double> ratios;
    long missed = 0;
};

Figures measure(bool record, int rounds, double idleSeconds, double busySeconds) {
    Figures figures;
    const std::string radio = temporaryPath("hub-cpu-radio"), wire = temporaryPath("hub-cpu-wire");
    const std::string hubRecord = temporaryPath("hub-cpu-hub.pcapng"),
                      captureRecord = temporaryPath("hub-cpu-capture.pcapng");
    std::vector<std::string> links;
    for (int i = 1; i <= 3; ++i)
        links.push_back(temporaryPath("hub-cpu-program" + std::to_string(i)));

    PseudoTerminal simTerminal, hubTerminal, captureTerminal;
    MonitorProcess sim({"--bus", "--no-echo", "--baud", "115200", "--link", radio, "--link", wire},
                       simTerminal, running(simulator));
    if (!waitFor(radio) || !waitFor(wire)) {
        std::fprintf(stderr, "vestrel-sim did not start: %s\n", sim.errors().c_str());
        std::exit(1);
    }
    std::vector<std::string> hubArguments{"115200", radio};
    if (record) hubArguments.insert(hubArguments.end(), {"-w", hubRecord});
    for (const std::string& link : links) hubArguments.insert(hubArguments.end(), {"--link", link});
    MonitorProcess hub(hubArguments, hubTerminal, running(hubProgram));
    MonitorProcess capture({"115200", wire, "-w", captureRecord}, captureTerminal,
                           running(captureProgram));
    for (const std::string& link : links) {
        if (!waitFor(link)) {
            std::fprintf(stderr, "the hub did not start: %s\n", hub.errors().c_str());
            std::exit(1);
        }
    }
    std::vector<int> programs;
    for (const std::string& link : links) programs.push_back(openRaw(link));
    const char* const name = record ? "vestrel-hub -w FILE" : "vestrel-hub, no record";

    std::this_thread::sleep_for(1s);  // past the start-ups
    const double hubIdleBefore = cpuSeconds(hub.pid()),
                 captureIdleBefore = cpuSeconds(capture.pid());
    std::this_thread::sleep_for(duration<double>(idleSeconds));
    figures.hubIdle = (cpuSeconds(hub.pid()) - hubIdleBefore) / idleSeconds * 100;
    const double captureIdle = (cpuSeconds(capture.pid()) - captureIdleBefore) / idleSeconds * 100;
    std::printf("| %s | idle | %.0f | 0 | %.2f | %.2f | |\n", name, idleSeconds, figures.hubIdle,
                captureIdle);

    // Three logger-like programs, each with a read of its own: frequency, mode, S-meter.
    const std::string requests[] = {bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}),
                                    bytes({0xFE, 0xFE, 0x94, 0xE0, 0x04, 0xFD}),
                                    bytes({0xFE, 0xFE, 0x94, 0xE0, 0x15, 0x02, 0xFD})};
    std::atomic<bool> going{true};
    std::atomic<long> answered{0}, missed{0};
    std::vector<std::thread> pollers;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        pollers.emplace_back([&, i] {
            while (going) {
                if (write(programs[i], requests[i].data(), requests[i].size()) < 0) return;
                if (answerComes(programs[i])) {
                    ++answered;
                } else {
                    ++missed;
                }
            }
        });
    }
    for (int round = 1; round <= rounds; ++round) {
        const long answeredBefore = answered;
        const double hubBefore = cpuSeconds(hub.pid()), captureBefore = cpuSeconds(capture.pid());
        const auto began = steady_clock::now();
        std::this_thread::sleep_for(duration<double>(busySeconds));
        const double seconds = duration<double>(steady_clock::now() - began).count();
        const double hubBusy = (cpuSeconds(hub.pid()) - hubBefore) / seconds * 100;
        const double captureBusy = (cpuSeconds(capture.pid()) - captureBefore) / seconds * 100;
        figures.ratios.push_back(captureBusy > 0 ? hubBusy / captureBusy : 0);
        std::printf("| %s | flat out, round %d | %.0f | %.0f | %.2f | %.2f | %.2f |\n", name, round,
                    seconds, static_cast<double>(answered - answeredBefore) / seconds, hubBusy,
                    captureBusy, figures.ratios.back());
    }
    going = false;
    for (std::thread& poller : pollers) poller.join();
    figures.missed = missed;
    for (int fd : programs) close(fd);
    hub.signal(SIGTERM);
    capture.signal(SIGTERM);
    hub.wait(10s);
    capture.wait(10s);
    sim.signal(SIGTERM);
    sim.wait(5s);
    unlink(hubRecord.c_str());
    unlink(captureRecord.c_str());
    return figures;
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = quick ? 1 : 3;
    const double idleSeconds = quick ? 2 : 10, busySeconds = quick ? 4 : 20;

    std::printf(
        "vestrel-hub beside vestrel-capture -w FILE on one simulated radio at 115200 baud "
        "(vestrel-sim --bus "
        "--no-echo); three programs on the hub polling flat out\n\n");
    std::printf(
        "| hub | run | seconds | exchanges a second | vestrel-hub CPU %% | vestrel-capture CPU %% "
        "| hub / capture |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const Figures recording = measure(true, rounds, idleSeconds, busySeconds);
    const Figures routing = quick ? Figures{} : measure(false, rounds, idleSeconds, busySeconds);

    std::printf("\nRequests without an answer within a second: %ld.\n",
                recording.missed + routing.missed);
    std::printf(
        "Idle hub at 0.0 %% CPU: %s (%.2f %%). The hub recording, flat out, at most 1.5 times "
        "vestrel-capture's CPU (median of the rounds): %s (%.2f).",
        recording.hubIdle < 0.005 ? "met" : "not met", recording.hubIdle,
        median(recording.ratios) <= 1.5 ? "met" : "not met", median(recording.ratios));
    if (!quick) std::printf(" Without its record: %.2f.", median(routing.ratios));
    std::printf("\n");
    return 0;
}
