// vestrel-sim --bus: its CPU while the bus is quiet, and its CPU and pacing at 19200 and 115200
// baud while three ports keep the wire busy, as a fourth port hears it. With --baseline
// another build of vestrel-sim (an older one) runs the same rounds in turn with this one, and
// the CPU of the two is given as a ratio, round by round.

#include "ProcessCpu.h"
#include "RawPort.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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


struct Figures {
    double idle = -1;  // quiet CPU %, when measured
    double busy = 0;   // CPU % with the wire full
    double rate = 0;   // bytes a second heard
    double offMedian = 0, offP99 = 0, offWorst = 0;      // a read's last byte off a steady rate, byte times
    double firstMedian = 0, firstP99 = 0, firstWorst = 0;  // a read's first byte after its time, byte times
};

double at(const std::vector<double>& sorted, double share) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())))];
}

Figures measure(const std::string& program, unsigned baud, double quietSeconds, double busySeconds) {
    static int runs = 0;
    const std::string prefix = "/tmp/vestrel-bus-bench-" + std::to_string(getpid()) + "-" + std::to_string(runs++) + "-";
    std::vector<std::string> arguments{"--bus", "--baud", std::to_string(baud)};
    std::vector<std::string> links;
    for (int i = 0; i < 4; ++i) {
        links.push_back(prefix + std::to_string(i));
        arguments.insert(arguments.end(), {"--link", links.back()});
    }
    PseudoTerminal terminal;
    MonitorProcess::Options running;
    running.program = program;
    MonitorProcess bus(arguments, terminal, running);
    for (int i = 0; i < 400 && !exists(links.back()); ++i) std::this_thread::sleep_for(5ms);
    std::vector<int> ports;
    for (const std::string& link : links) ports.push_back(openRaw(link));
    std::this_thread::sleep_for(500ms);

    Figures figures;
    // Quiet: every port open, nobody sending.
    if (quietSeconds > 0) {
        const double before = cpuSeconds(bus.pid());
        std::this_thread::sleep_for(duration<double>(quietSeconds));
        figures.idle = (cpuSeconds(bus.pid()) - before) / quietSeconds * 100;
    }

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
    std::vector<std::pair<double, std::size_t>> arrivals;  // time, bytes so far
    std::vector<std::size_t> sizes;                        // of each read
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
        sizes.push_back(static_cast<std::size_t>(n));
    }
    figures.busy = (cpuSeconds(bus.pid()) - busyCpuBefore) / busySeconds * 100;
    sending = false;
    for (std::thread& writer : writers) writer.join();
    bus.signal(SIGTERM);
    bus.wait(5s);
    for (int fd : ports) close(fd);

    // Each read's last byte against the straight line that fits the arrivals best: how far
    // the pacing strays from a steady rate, in byte times; and that rate against the nominal.
    // Its first byte against the same line: how long the bytes that came with it waited.
    const double byteTime = 10.0 / baud;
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
    const auto expected = [&](std::size_t bytes) { return meanTime + (static_cast<double>(bytes) - meanBytes) * secondsPerByte; };
    std::vector<double> off, waited;
    for (std::size_t i = first; i < arrivals.size(); ++i) {
        off.push_back(std::fabs(arrivals[i].first - expected(arrivals[i].second)) / byteTime);
        waited.push_back((arrivals[i].first - expected(arrivals[i].second - sizes[i] + 1)) / byteTime);
    }
    std::sort(off.begin(), off.end());
    std::sort(waited.begin(), waited.end());
    figures.rate = 1 / secondsPerByte;
    figures.offMedian = at(off, 0.5);
    figures.offP99 = at(off, 0.99);
    figures.offWorst = off.back();
    figures.firstMedian = at(waited, 0.5);
    figures.firstP99 = at(waited, 0.99);
    figures.firstWorst = waited.back();
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void row(const char* which, unsigned baud, const Figures& f) {
    char idle[16] = "–";
    if (f.idle >= 0) std::snprintf(idle, sizeof idle, "%.2f", f.idle);
    std::printf("| %s | %u | %s | %.1f | %.0f | %.2f / %.2f / %.2f | %.1f / %.1f / %.1f |\n", which, baud, idle, f.busy,
                f.rate, f.offMedian, f.offP99, f.offWorst, f.firstMedian, f.firstP99, f.firstWorst);
}

}  // namespace

int main(int argc, char* argv[]) {
    bool quick = false;
    std::string program = VESTREL_SIM, baseline;
    std::vector<unsigned> bauds;
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc) {
            baseline = argv[++i];
        } else if (std::strcmp(argv[i], "--sim") == 0 && i + 1 < argc) {
            program = argv[++i];
        } else if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc) {
            bauds.push_back(static_cast<unsigned>(std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: vestrel-bus-bench [--quick] [--sim VESTREL-SIM] [--baseline OTHER-VESTREL-SIM] "
                                 "[--baud N]... [--rounds N]\n"
                                 "  --baud: only the busy bus at that rate (the quiet one with neither)\n");
            return 2;
        }
    }
    const bool quietToo = bauds.empty();
    if (bauds.empty()) bauds = {19200, 115200};
    if (rounds <= 0) rounds = quick ? 1 : baseline.empty() ? 1 : 3;
    const double quietSeconds = quietToo ? quick ? 2 : 10 : 0;
    const double busySeconds = quick ? 1 : 5;

    std::printf("vestrel-sim --bus (%s), four ports open: ", program.c_str());
    if (quietToo) std::printf("quiet for %.0f s (at %u baud), then ", quietSeconds, bauds.back());
    std::printf("three ports sending for %.0f s while the fourth listens; %d round%s%s\n\n", busySeconds, rounds,
                rounds == 1 ? "" : "s", baseline.empty() ? "" : (", each this build and then the baseline " + baseline).c_str());
    std::printf("| build | baud | quiet CPU %% | busy CPU %% | bytes a second heard | a read's last byte off a steady "
                "rate, median / p99 / worst, byte times | a read's first byte after its time, median / p99 / worst, byte times |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const std::size_t n = bauds.size();
    std::vector<std::vector<double>> nowBusy(n), beforeBusy(n), ratios(n);
    std::vector<double> offP99(n);
    double idle = -1;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t b = 0; b < n; ++b) {
            const double quiet = round == 0 && b + 1 == n ? quietSeconds : 0;
            const Figures now = measure(program, bauds[b], quiet, busySeconds);
            row("this", bauds[b], now);
            nowBusy[b].push_back(now.busy);
            offP99[b] = now.offP99;
            if (now.idle >= 0) idle = now.idle;
            if (baseline.empty()) continue;
            const Figures before = measure(baseline, bauds[b], quiet, busySeconds);
            row("baseline", bauds[b], before);
            beforeBusy[b].push_back(before.busy);
            ratios[b].push_back(now.busy / before.busy);
        }
    }
    std::printf("\n");
    for (std::size_t b = 0; b < n; ++b) {
        std::printf("At %u baud: busy CPU %.1f %% (median of %zu)", bauds[b], median(nowBusy[b]), nowBusy[b].size());
        if (!baseline.empty()) {
            std::printf(", baseline %.1f %%; this build / baseline, round by round: median %.2f (",
                        median(beforeBusy[b]), median(ratios[b]));
            for (std::size_t i = 0; i < ratios[b].size(); ++i) std::printf("%s%.2f", i ? ", " : "", ratios[b][i]);
            std::printf(")");
        }
        std::printf(".\n");
    }
    if (quietToo) std::printf("Quiet bus at 0.0 %% CPU: %s. ", idle >= 0 && idle < 0.05 ? "met" : "not met");
    if (bauds.back() == 115200) {
        std::printf("Busy at 115200 baud within 10 %% of a core: %s. Pacing within one byte time: %s.",
                    median(nowBusy[n - 1]) <= 10 ? "met" : "not met", offP99[n - 1] <= 1 ? "met (p99)" : "not met");
    }
    std::printf("\n");
    return 0;
}
