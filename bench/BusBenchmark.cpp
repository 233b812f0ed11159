// vestrel-sim --bus: its CPU while the bus is quiet, and its pacing at 115200 baud while three
// ports keep the wire busy, as a fourth port hears it.

#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The simulator is one thread: its scheduler statistics give its CPU time to the nanosecond.
double cpuSeconds(pid_t pid) {
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    double nanoseconds = 0;
    if (file) {
        if (std::fscanf(file, "%lf", &nanoseconds) != 1) nanoseconds = 0;
        std::fclose(file);
    }
    return nanoseconds / 1e9;
}

int openPort(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::string prefix = "/tmp/vestrel-bus-bench-" + std::to_string(getpid()) + "-";
    std::vector<std::string> arguments{"--bus", "--baud", "115200"};
    std::vector<std::string> links;
    for (int i = 0; i < 4; ++i) {
        links.push_back(prefix + std::to_string(i));
        arguments.insert(arguments.end(), {"--link", links.back()});
    }
    PseudoTerminal terminal;
    MonitorProcess::Options running;
    running.program = VESTREL_SIM;
    MonitorProcess bus(arguments, terminal, running);
    for (int i = 0; i < 400 && !exists(links.back()); ++i) std::this_thread::sleep_for(5ms);
    std::vector<int> ports;
    for (const std::string& link : links) ports.push_back(openPort(link));
    std::this_thread::sleep_for(500ms);

    // Quiet: every port open, nobody sending.
    const double quietSeconds = quick ? 2 : 10;
    const double before = cpuSeconds(bus.pid());
    std::this_thread::sleep_for(duration<double>(quietSeconds));
    const double idle = (cpuSeconds(bus.pid()) - before) / quietSeconds * 100;

    // Busy: three ports each write five frames every millisecond, more than the wire carries,
    // so that it never rests: every byte time carries a byte (their AND, as they collide).
    std::atomic<bool> sending{true};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&, i] {
            const unsigned char one[] = {0xFE, 0xFE, 0x98, static_cast<unsigned char>(0xE0 + i), 0x05, 0x00,
                                         0x40, 0x07, 0x14, 0x00, 0xFD};
            unsigned char frame[5 * sizeof one];
            for (int copy = 0; copy < 5; ++copy) std::memcpy(frame + copy * sizeof one, one, sizeof one);
            fcntl(ports[i], F_SETFL, O_NONBLOCK);
            while (sending) {
                if (write(ports[i], frame, sizeof frame) < 0) {
                    // the port's buffer is full: the wire is behind, as it should be
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    const double busySeconds = quick ? 1 : 5;
    std::vector<std::pair<double, std::size_t>> arrivals;  // time, bytes so far
    std::size_t total = 0;
    const double busyCpuBefore = cpuSeconds(bus.pid());
    const auto start = steady_clock::now();
    while (duration<double>(steady_clock::now() - start).count() < busySeconds) {
        pollfd readable{ports[3], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) continue;
        unsigned char chunk[4096];
        const ssize_t n = read(ports[3], chunk, sizeof chunk);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        arrivals.emplace_back(duration<double>(steady_clock::now() - start).count(), total);
    }
    const double busyCpu = (cpuSeconds(bus.pid()) - busyCpuBefore) / busySeconds * 100;
    sending = false;
    for (std::thread& writer : writers) writer.join();

    // Each chunk's last byte against the straight line that fits the arrivals best: how far
    // the pacing strays from a steady rate, in byte times; and that rate against the nominal.
    const double byteTime = 10.0 / 115200;
    const std::size_t first = arrivals.size() / 10;  // past the start
    double meanTime = 0, meanBytes = 0;
    for (std::size_t i = first; i < arrivals.size(); ++i) {
        meanTime += arrivals[i].first;
        meanBytes += static_cast<double>(arrivals[i].second);
    }
    const double count = static_cast<double>(arrivals.size() - first);
    meanTime /= count;
    meanBytes /= count;
    double covariance = 0, variance = 0;
    for (std::size_t i = first; i < arrivals.size(); ++i) {
        covariance += (arrivals[i].first - meanTime) * (static_cast<double>(arrivals[i].second) - meanBytes);
        variance += (static_cast<double>(arrivals[i].second) - meanBytes) * (static_cast<double>(arrivals[i].second) - meanBytes);
    }
    const double secondsPerByte = covariance / variance;
    std::vector<double> sorted;
    for (std::size_t i = first; i < arrivals.size(); ++i) {
        const double expected = meanTime + (static_cast<double>(arrivals[i].second) - meanBytes) * secondsPerByte;
        sorted.push_back(std::fabs(arrivals[i].first - expected) / byteTime);
    }
    std::sort(sorted.begin(), sorted.end());
    const double rate = 1 / secondsPerByte;

    bus.signal(SIGTERM);
    bus.wait(5s);
    for (int fd : ports) close(fd);

    std::printf("vestrel-sim --bus at 115200 baud, four ports open: quiet for %.0f s, then three ports "
                "sending for %.0f s while the fourth listens\n\n",
                quietSeconds, busySeconds);
    std::printf("| quiet CPU %% | busy CPU %% | bytes a second heard (of %.0f) | off a steady rate, median / p99 / worst, byte times |\n",
                1 / byteTime);
    std::printf("|---|---|---|---|\n| %.2f | %.1f | %.0f | %.2f / %.2f / %.2f |\n", idle, busyCpu, rate,
                sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back());
    std::printf("\nQuiet bus at 0.0 %% CPU: %s. Pacing within one byte time: %s.\n", idle < 0.05 ? "met" : "not met",
                sorted[sorted.size() * 99 / 100] <= 1 ? "met (p99)" : "not met");
    return 0;
}
