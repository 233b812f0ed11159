// vestrel-hub between a radio's port (a pseudo-terminal whose far end this benchmark answers
// at once, a radio that takes no time) and programs on its links: how long a request and its
// answer spend in the hub, beside the same bytes over a bare pseudo-terminal; how long the
// radio's port idles between an answer and the next request with three programs polling flat
// out; and the hub's CPU, idle and flat out.

#include "ProcessCpu.h"
#include "RawPort.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string request = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
const std::string answer = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});


// Reads until size bytes have come; false after a second without them.
bool receive(int fd, std::size_t size) {
    char bytes[256];
    std::size_t got = 0;
    while (got < size) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) return false;
        const ssize_t count = read(fd, bytes, std::min(sizeof bytes, size - got));
        if (count <= 0) return false;
        got += static_cast<std::size_t>(count);
    }
    return true;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}
double micros(steady_clock::duration d) { return duration<double, std::micro>(d).count(); }

// Request there and answer back, rounds times: what each leg took, in µs.
void exchanges(int program, int radio, int rounds, std::vector<double>& there, std::vector<double>& back) {
    for (int round = 0; round < rounds; ++round) {
        const auto sent = steady_clock::now();
        if (write(program, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
        if (!receive(radio, request.size())) return;
        const auto arrived = steady_clock::now();
        there.push_back(micros(arrived - sent));
        const auto answered = steady_clock::now();
        if (write(radio, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
        if (!receive(program, answer.size())) return;
        back.push_back(micros(steady_clock::now() - answered));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // [--quick] [HUB]: a short run; another build of the hub to measure.
    bool quick = false;
    std::string hubProgram = VESTREL_HUB;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            hubProgram = argv[i];
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = quick ? 300 : 2000;
    const auto idleTime = quick ? 2s : 5s, busyTime = quick ? 2s : 5s;

    // The floor: the same bytes over a bare pseudo-terminal, both ways.
    std::vector<double> bareThere, bareBack;
    {
        PseudoTerminal line;
        termios raw{};
        tcgetattr(line.slave(), &raw);
        cfmakeraw(&raw);
        tcsetattr(line.slave(), TCSANOW, &raw);
        exchanges(line.slave(), line.master(), rounds, bareThere, bareBack);
    }

    PseudoTerminal radio, terminal;
    {
        termios raw{};
        tcgetattr(radio.slave(), &raw);
        cfmakeraw(&raw);
        tcsetattr(radio.slave(), TCSANOW, &raw);
    }
    std::vector<std::string> links;
    std::vector<std::string> arguments{"115200", radio.path()};
    for (int program = 0; program < 3; ++program) {
        links.push_back(temporaryPath("hub-bench-" + std::to_string(program)));
        arguments.insert(arguments.end(), {"--link", links.back()});
    }
    MonitorProcess::Options running;
    running.program = hubProgram;
    MonitorProcess hub(arguments, terminal, running);
    for (const std::string& link : links) {
        if (!waitFor(link)) {
            std::fprintf(stderr, "the hub did not start: %s\n", hub.errors().c_str());
            return 1;
        }
    }

    // Idle.
    std::this_thread::sleep_for(500ms);
    const double idleBefore = cpuSeconds(hub.pid());
    std::this_thread::sleep_for(idleTime);
    const double idle = (cpuSeconds(hub.pid()) - idleBefore) / duration<double>(idleTime).count() * 100;

    // One program, nothing else waiting.
    std::vector<double> there, back;
    const int first = openRaw(links[0]);
    exchanges(first, radio.master(), rounds, there, back);

    // Three programs flat out; the radio answers each request as soon as it has come.
    std::vector<int> programs{first, openRaw(links[1]), openRaw(links[2])};
    std::atomic<bool> going{true};
    std::vector<std::thread> pollers;
    std::atomic<long> answered{0};
    for (int fd : programs) {
        pollers.emplace_back([&, fd] {
            while (going) {
                if (write(fd, request.data(), request.size()) < 0) return;
                if (!receive(fd, answer.size())) continue;
                ++answered;
            }
        });
    }
    std::vector<double> idleGaps;
    const double busyBefore = cpuSeconds(hub.pid());
    const auto began = steady_clock::now();
    steady_clock::time_point lastAnswer{};
    while (steady_clock::now() - began < busyTime) {
        if (!receive(radio.master(), request.size())) break;
        const auto arrived = steady_clock::now();
        if (lastAnswer.time_since_epoch().count() != 0) idleGaps.push_back(micros(arrived - lastAnswer));
        if (write(radio.master(), answer.data(), answer.size()) < 0) break;
        lastAnswer = steady_clock::now();
    }
    const double seconds = duration<double>(steady_clock::now() - began).count();
    const double busy = (cpuSeconds(hub.pid()) - busyBefore) / seconds * 100;
    going = false;
    for (std::thread& poller : pollers) poller.join();
    hub.signal(SIGTERM);
    hub.wait(10s);
    for (int fd : programs) close(fd);

    std::printf("vestrel-hub, %d exchanges of one program, nothing else waiting (µs):\n", rounds);
    std::printf("  request, program to radio's port:  median %7.1f  99%% %7.1f  (bare pseudo-terminal %5.1f, %5.1f)\n",
                median(there), percentile(there, 0.99), median(bareThere), percentile(bareThere, 0.99));
    std::printf("  answer, radio's port to program:   median %7.1f  99%% %7.1f  (bare pseudo-terminal %5.1f, %5.1f)\n",
                median(back), percentile(back, 0.99), median(bareBack), percentile(bareBack, 0.99));
    std::printf("three programs flat out, a radio that answers at once: %.0f exchanges a second\n",
                static_cast<double>(answered.load()) / seconds);
    std::printf("  the radio's port idle between an answer and the next request: median %.1f µs, 99%% %.1f µs\n",
                median(idleGaps), percentile(idleGaps, 0.99));
    std::printf("CPU of vestrel-hub: idle %.2f %%, flat out %.1f %%\n", idle, busy);
    const auto verdict = [](bool met) { return met ? "met" : "not met"; };
    std::printf("\nA request and an answer each within 1 ms in the hub (median): %s. The radio's port idle at most "
                "1 ms between an answer and the next request (median): %s. Idle hub at 0.0 %% CPU: %s.\n",
                verdict(!there.empty() && median(there) <= 1000 && !back.empty() && median(back) <= 1000),
                verdict(!idleGaps.empty() && median(idleGaps) <= 1000), verdict(idle < 0.005));
    return 0;
}
