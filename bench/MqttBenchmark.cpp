// vestrel-decode --mqtt at 115200 baud with the wire full, as a station runs it: vestrel-capture
// on a pseudo-terminal piped into the decoder, publishing to Debian's mosquitto on the loopback
// address. From the capture's stamp of each event (--mqtt-events) and of each radio state
// (--mqtt alone) to a subscriber's receipt of it; the decoder's CPU with and without the events
// beside `vestrel-decode --json > /dev/null` on the same traffic; its resident memory along a
// long run with the broker away, and with a broker that has stopped reading (connected, its
// socket full). --quick: short runs that check that the benchmark works; --busy: the busy
// rounds only.

#include "ProcessCpu.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/Mosquitto.h"
#include "PacedSending.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

const std::string decoder = VESTREL_DECODE;
const std::string capturer = VESTREL_CAPTURE;

long statusKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

std::string bcd(unsigned long long hz) {
    std::string bytes;
    for (int i = 0; i < 5; ++i) {
        const unsigned pair = static_cast<unsigned>(hz % 100);
        hz /= 100;
        bytes += static_cast<char>((pair / 10) << 4 | (pair % 10));
    }
    return bytes;
}

// A logger polling a radio while its VFO is tuned: frequency and mode asked and answered,
// transceive broadcasts of each step (a change of the radio's state each), and a collision
// with its jam every 5000 frames. lastHz: where the VFO ends.
std::string traffic(std::size_t size, unsigned long long* lastHz = nullptr) {
    std::string bytes;
    unsigned long long hz = 14074000;
    unsigned state = 7;
    const auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16 & 0x7FFF; };
    for (std::size_t frame = 0; bytes.size() < size; ++frame) {
        switch (frame % 8) {
            case 0: bytes += std::string("\xFE\xFE\x94\xE0\x03\xFD", 6); break;
            case 1: bytes += std::string("\xFE\xFE\xE0\x94\x03", 5) + bcd(hz) + "\xFD"; break;
            case 2: bytes += std::string("\xFE\xFE\x94\xE0\x04\xFD", 6); break;
            case 3: bytes += std::string("\xFE\xFE\xE0\x94\x04\x01\x01\xFD", 8); break;
            default:
                if (random() % 10 < 3) hz = hz + 10 * (random() % 21) - 100;  // 100 Hz down to 100 up
                bytes += std::string("\xFE\xFE\x00\x94\x00", 5) + bcd(hz) + "\xFD";
        }
        if (frame % 5000 == 4999) bytes += std::string("\xFE\xFE\x94\xE0\x05\x00\x81\xFC\xFC\xFC", 10);
    }
    if (lastHz) *lastHz = hz;
    return bytes;
}

// The capture piped into the decoder with these options; the decoder is the job itself.
class Pipeline {
public:
    Pipeline(PseudoTerminal& line, const std::string& options) {
        MonitorProcess::Options running;
        running.program = "/bin/bash";
        process = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"-c", "exec " + ::quoted(decoder) + " " + options + " < <(exec " + ::quoted(capturer) +
                                               " 115200 " + ::quoted(line.path()) + " -w - 2>/dev/null)"},
            terminal, running);
        std::this_thread::sleep_for(500ms);  // both open and set up
    }
    ~Pipeline() {
        process->signal(SIGTERM);
        if (process->wait(5s) == -1) ::kill(-process->pid(), SIGKILL);
    }
    pid_t pid() const { return process->pid(); }
    std::string errors() { return process->errors(); }

private:
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> process;
};

// 2026-12-17T07:30:01.123Z as seconds since the epoch.
double epochOf(const std::string& text) {
    std::tm parts{};
    int milliseconds = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                    &parts.tm_min, &parts.tm_sec, &milliseconds) != 7) {
        return -1;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<double>(timegm(&parts)) + milliseconds / 1000.0;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p / 100 * static_cast<double>(values.size())))];
}

std::string fixed(double value, int digits) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

struct Run {
    double cpuPercent = 0;
    double seconds = 0;
    std::vector<long> rss;  // KiB along the run
    long peak = 0;          // VmHWM at the end
};

// The traffic paced down a fresh line into a pipeline with options; the decoder's CPU and
// memory along it, in parts.
Run measure(const std::string& options, const std::string& bytes, std::size_t parts,
            const std::function<void(std::size_t)>& betweenParts = nullptr) {
    PseudoTerminal line;
    Pipeline pipeline(line, options);
    Run run;
    const double before = cpuSeconds(pipeline.pid());
    const auto started = steady_clock::now();
    run.rss.push_back(statusKiB(pipeline.pid(), "VmRSS:"));
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t from = bytes.size() * part / parts, to = bytes.size() * (part + 1) / parts;
        sendPaced(line, bytes.substr(from, to - from), 115200);
        run.rss.push_back(statusKiB(pipeline.pid(), "VmRSS:"));
        if (betweenParts) betweenParts(part);
    }
    std::this_thread::sleep_for(200ms);
    run.seconds = duration<double>(steady_clock::now() - started).count();
    run.cpuPercent = 100 * (cpuSeconds(pipeline.pid()) - before) / run.seconds;
    run.peak = statusKiB(pipeline.pid(), "VmHWM:");
    return run;
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool busyOnly = argc > 1 && std::strcmp(argv[1], "--busy") == 0;
    if (Mosquitto::program().empty()) {
        std::cout << "SKIPPED: the MQTT benchmark (mosquitto is not installed)\n";
        return 0;
    }
    const double busySeconds = quick ? 3 : 20;  // each round
    const int rounds = quick ? 1 : 3;
    const double awaySeconds = quick ? 5 : 600;
    const std::string bytes = traffic(static_cast<std::size_t>(busySeconds * 11520));
    Mosquitto broker;
    if (!broker.start()) {
        std::cerr << "mosquitto did not start: " << broker.log() << "\n";
        return 1;
    }
    const std::string url = "--mqtt mqtt://127.0.0.1:" + std::to_string(broker.port()) + " --station bench";

    // From the capture's stamp to the subscriber: mosquitto_sub stamps each message as it
    // takes it (%U, the same wall clock). Rounds of --mqtt, --mqtt --mqtt-events and --json in
    // turn, the best of each counting for CPU: the machine's other load only ever adds. The
    // radio's state (the radio event, retained) carries the stamp of the frame that changed it;
    // the rounds without events publish as station states.
    const std::string received = temporaryPath("received.txt");
    Run states, published, json;
    double publishedSeconds = 0;
    std::size_t events = 0, stateMessages = 0;
    std::vector<double> latencies, stateLatencies;
    {
        PseudoTerminal subscriberTerminal;
        MonitorProcess::Options toFile;
        std::ofstream{received};
        toFile.program = "/bin/sh";
        toFile.outputFile = received.c_str();
        MonitorProcess subscriber({"-c", "exec mosquitto_sub " + broker.clientOptions() +
                                             " -t vestrel/bench/events -t vestrel/states/radio/94/state -F '%U %t %p'"},
                                  subscriberTerminal, toFile);
        std::this_thread::sleep_for(300ms);
        const std::string statesUrl = "--mqtt mqtt://127.0.0.1:" + std::to_string(broker.port()) + " --station states";
        for (int round = 0; round < rounds; ++round) {
            const Run plainMqtt = measure(statesUrl, bytes, 4);
            const Run mqtt = measure(url + " --mqtt-events", bytes, 4);
            const Run plain = measure("--json > /dev/null", bytes, 4);
            publishedSeconds += mqtt.seconds;
            if (round == 0 || plainMqtt.cpuPercent < states.cpuPercent) states = plainMqtt;
            if (round == 0 || mqtt.cpuPercent < published.cpuPercent) published = mqtt;
            if (round == 0 || plain.cpuPercent < json.cpuPercent) json = plain;
        }
        std::this_thread::sleep_for(500ms);
        std::ifstream lines(received);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t blank = line.find(' ');
            const std::size_t topicEnd = line.find(' ', blank + 1);
            if (blank == std::string::npos || topicEnd == std::string::npos) continue;
            const bool event = line.compare(blank + 1, topicEnd - blank - 1, "vestrel/bench/events") == 0;
            ++(event ? events : stateMessages);
            const std::size_t at = line.find("\"time\":\"", topicEnd);
            if (at == std::string::npos) continue;
            const double stamp = epochOf(line.substr(at + 8, 24));
            const double receipt = std::stod(line.substr(0, blank));
            if (stamp > 0) (event ? latencies : stateLatencies).push_back(1000 * (receipt - stamp));
        }
    }
    ::unlink(received.c_str());
    if (busyOnly) {
        std::cout << "| run | CPU % | peak RSS KiB |\n|---|---|---|\n"
                  << "| --mqtt | " << fixed(states.cpuPercent, 2) << " | " << states.peak << " |\n"
                  << "| --mqtt --mqtt-events | " << fixed(published.cpuPercent, 2) << " | " << published.peak << " |\n"
                  << "| --json > /dev/null | " << fixed(json.cpuPercent, 2) << " | " << json.peak << " |\n"
                  << "events a second " << fixed(static_cast<double>(events) / publishedSeconds, 0) << ", states "
                  << stateMessages << "; event latency median " << fixed(percentile(latencies, 50), 1) << " ms, p99 "
                  << fixed(percentile(latencies, 99), 1) << " ms, worst " << fixed(percentile(latencies, 100), 1)
                  << " ms; state latency (" << stateLatencies.size() << ") median "
                  << fixed(percentile(stateLatencies, 50), 1) << " ms, p99 " << fixed(percentile(stateLatencies, 99), 1)
                  << " ms\n";
        return events > 0 ? 0 : 1;
    }

    // The broker away all along: events counted and dropped, memory flat.
    const std::string away = "--mqtt mqtt://127.0.0.1:1 --station bench --mqtt-events";  // nobody listens there
    const std::string awayBytes = traffic(static_cast<std::size_t>(awaySeconds * 11520));
    const Run awayRun = measure(away, awayBytes, 4);

    // A broker that stops reading: the socket fills, then what libmosquitto may hold; after
    // that events are dropped and states wait for room.
    unsigned long long lastHz = 0;
    const std::string stalledBytes = traffic(static_cast<std::size_t>((quick ? 5 : 60) * 11520), &lastHz);
    const std::string stalledUrl = "--mqtt mqtt://127.0.0.1:" + std::to_string(broker.port()) + " --station stalled --mqtt-events";
    const Run stalledRun = measure(stalledUrl, stalledBytes, 4, [&](std::size_t part) {
        if (part == 0) broker.pause(true);
        if (part == 2) broker.pause(false);
    });
    // Events were dropped while it stood; the radio's state was not: it is where the VFO ended.
    const auto afterStall = broker.retained("vestrel/stalled/#");
    const auto said = [&](const std::string& topic) {
        const auto found = afterStall.find("vestrel/stalled/" + topic);
        return found == afterStall.end() ? std::string("(none)") : found->second;
    };
    const std::string stats = said("stats");
    const std::size_t droppedAt = stats.find("\"events_dropped\":");
    const std::string droppedEvents = droppedAt == std::string::npos ? "?" : std::to_string(std::stoull(stats.substr(droppedAt + 17)));

    std::cout << "## vestrel-decode --mqtt at 115200 baud, the wire full\n\n"
              << "| run | seconds | events a second | CPU % | RSS KiB along the run | peak RSS KiB |\n|---|---|---|---|---|---|\n";
    const auto row = [&](const std::string& name, const Run& run, double rate) {
        std::string rss;
        for (const long kib : run.rss) rss += (rss.empty() ? "" : ", ") + std::to_string(kib);
        std::cout << "| " << name << " | " << fixed(run.seconds, 0) << " | " << (rate > 0 ? fixed(rate, 0) : "–") << " | "
                  << fixed(run.cpuPercent, 2) << " | " << rss << " | " << run.peak << " |\n";
    };
    row("--mqtt, broker on loopback (best of " + std::to_string(rounds) + ")", states, 0);
    row("--mqtt --mqtt-events, broker on loopback (best of " + std::to_string(rounds) + ")", published,
        static_cast<double>(events) / publishedSeconds);
    row("--json > /dev/null (best of " + std::to_string(rounds) + ")", json, 0);
    row("--mqtt --mqtt-events, broker away", awayRun, 0);
    row("--mqtt --mqtt-events, broker stopped (SIGSTOP) for the middle half", stalledRun, 0);
    std::cout << "\nFrom the capture's stamp to the subscriber's receipt, " << latencies.size()
              << " events: median " << fixed(percentile(latencies, 50), 1) << " ms, p99 "
              << fixed(percentile(latencies, 99), 1) << " ms, worst " << fixed(percentile(latencies, 100), 1)
              << " ms (targets: 10 and 50); of " << stateLatencies.size() << " radio states: median "
              << fixed(percentile(stateLatencies, 50), 1) << " ms, p99 " << fixed(percentile(stateLatencies, 99), 1) << " ms.\n"
              << "CPU: --mqtt " << fixed(states.cpuPercent / json.cpuPercent, 2) << " times --json's, with --mqtt-events "
              << fixed(published.cpuPercent / json.cpuPercent, 2) << " times (target: at most 1.5).\n"
              << "Memory after " << fixed(awayRun.seconds, 0) << " s with the broker away: " << awayRun.rss.back()
              << " KiB (target: at most 16384); with a broker that stopped reading: peak " << stalledRun.peak
              << " KiB, " << droppedEvents << " events dropped, the radio's frequency afterwards "
              << said("radio/94/frequency_hz") << " Hz (the VFO ended at " << lastHz << ").\n";
    const bool works = events > 0 && !latencies.empty() && awayRun.rss.back() > 0 &&
                       said("radio/94/frequency_hz") == std::to_string(lastHz);
    if (!works) std::cerr << "the MQTT benchmark did not see the events, or not the state after the stall\n";
    return works ? 0 : 1;
}
