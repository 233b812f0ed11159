// vestrel-capture beside vestrel, side by side on the same traffic: CPU per MiB on a saturated
// 115200-baud line as a ratio to vestrel's, taken in the same run, with a bare wait and read
// per arrival beside them as the floor under the capture; CPU while the line is idle, resident
// memory along a long capture and over a long run of noise; how near the bus's own times its
// answer times come, at real-time and at normal priority; then vestrel-decode reading the same
// traffic as pcapng and as a listing. --quick: short runs that check the benchmark works.

#include "ProcessCpu.h"
#include "EventPackets.h"
#include "HexListing.h"
#include "Pcapng.h"
#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "PacedSending.h"
#include "support/PseudoTerminal.h"
#include "support/SimulatedBus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Bus traffic as a radio and its controller make it: polls, answers, sets, now and then a
// collision and its jam.
std::string traffic(std::size_t size) {
    const std::vector<std::string> frames = {
        std::string("\xFE\xFE\x94\xE0\x03\xFD", 6),
        std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11),
        std::string("\xFE\xFE\x94\xE0\x04\xFD", 6),
        std::string("\xFE\xFE\xE0\x94\x04\x01\x02\xFD", 8),
        std::string("\xFE\xFE\x94\xE0\x05\x00\x50\x07\x14\x00\xFD", 11),
        std::string("\xFE\xFE\xE0\x94\xFB\xFD", 6),
        std::string("\xFE\xFE\x94\xE0\x14\x0A\xFC\xFC\xFC", 9),
    };
    std::mt19937 random(3);
    std::string bytes;
    while (bytes.size() < size) bytes += frames[random() % frames.size()];
    return bytes;
}

struct Figures {
    double idlePercent = 0;
    double cpuPerMiB = 0;
    double busyPercent = 0;
    std::vector<long> rss;  // KiB, along the run
};

// One program under measurement: its own line, its own controlling terminal.
struct Subject {
    std::string program;
    std::vector<std::string> arguments;
    const char* outputFile;
    std::unique_ptr<PseudoTerminal> line = std::make_unique<PseudoTerminal>();
    std::unique_ptr<PseudoTerminal> terminal = std::make_unique<PseudoTerminal>();
    std::unique_ptr<MonitorProcess> process;
};

// The programs side by side, each on its own line with the same paced traffic at the same
// moments, so that the machine's load, whatever it is, weighs on all of them alike.
std::vector<Figures> measure(std::vector<Subject>& subjects, const std::string& bytes, double idleSeconds) {
    std::vector<PseudoTerminal*> lines;
    for (Subject& subject : subjects) {
        MonitorProcess::Options options;
        options.program = subject.program;
        options.outputFile = subject.outputFile;
        subject.process = std::make_unique<MonitorProcess>(subject.arguments, *subject.terminal, options);
        lines.push_back(subject.line.get());
    }
    std::this_thread::sleep_for(500ms);  // open and set up
    const std::size_t count = subjects.size();
    const auto pid = [&](std::size_t i) { return subjects[i].process->pid(); };
    std::vector<Figures> figures(count);
    std::vector<double> before(count);
    for (std::size_t i = 0; i < count; ++i) {
        figures[i].rss.push_back(residentKiB(pid(i)));
        before[i] = cpuSeconds(pid(i));
    }
    if (idleSeconds > 0) {
        std::this_thread::sleep_for(duration<double>(idleSeconds));
        for (std::size_t i = 0; i < count; ++i) {
            const double now = cpuSeconds(pid(i));
            figures[i].idlePercent = 100 * (now - before[i]) / idleSeconds;
            before[i] = now;
        }
    }

    const auto started = steady_clock::now();
    const std::size_t parts = 4;
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t from = bytes.size() * part / parts, to = bytes.size() * (part + 1) / parts;
        sendPaced(lines, bytes.substr(from, to - from), 115200);
        for (std::size_t i = 0; i < count; ++i) figures[i].rss.push_back(residentKiB(pid(i)));
    }
    std::this_thread::sleep_for(200ms);
    const double seconds = duration<double>(steady_clock::now() - started).count();
    for (std::size_t i = 0; i < count; ++i) {
        const double cpu = cpuSeconds(pid(i)) - before[i];
        figures[i].cpuPerMiB = cpu / (static_cast<double>(bytes.size()) / (1 << 20));
        figures[i].busyPercent = 100 * cpu / seconds;
    }
    for (Subject& subject : subjects) {
        subject.process->signal(SIGTERM);
        subject.process->wait(5s);
        subject.process.reset();
    }
    return figures;
}

// Answers on vestrel-sim's bus at 19200 baud, whose radio answers 3 ms after a request's last
// byte: each should come 3 ms plus its own 11 bytes' time (8.73 ms) after its request. Beside
// the capture, vestrel's listing through vestrel-decode --time on another port of the bus.
struct AnswerTimes {
    std::vector<double> captured;  // ms, request to answer, last byte to last byte
    std::vector<double> listed;    // ms, vestrel-decode --time behind vestrel
};

const std::string readFrequency("\xFE\xFE\x94\xE0\x03\xFD", 6);
constexpr std::size_t answerBytes = 11;
const double expectedAnswerMs = 3.0 + static_cast<double>(answerBytes) * 10 * 1000 / 19200;

// Where the machine lets it (root, chrt): a wake-up delayed by someone else's time slice is
// then the machine's error less often.
bool realTimeAllowed() {
    static const bool allowed = geteuid() == 0 && ::access("/usr/bin/chrt", X_OK) == 0 &&
                                std::system("/usr/bin/chrt -f 20 true 2>/dev/null") == 0;
    return allowed;
}

MonitorProcess::Options runningAt(bool realTime, const std::string& program, std::vector<std::string>& arguments) {
    MonitorProcess::Options options;
    options.program = program;
    if (realTime) {
        arguments.insert(arguments.begin(), {"-f", "20", program});
        options.program = "/usr/bin/chrt";
    }
    return options;
}

AnswerTimes answerTimes(int exchanges, bool realTime) {
    PseudoTerminal busTerminal, captureTerminal, listingTerminal;
    const std::string captureLink = temporaryPath("bench-capture"), controllerLink = temporaryPath("bench-controller"),
                      listingLink = temporaryPath("bench-listing"), file = temporaryPath("bench-timing.pcapng");
    std::vector<std::string> busArguments = {"--bus",        "--baud", "19200",        "--link",
                                             captureLink,    "--link", controllerLink, "--link",
                                             listingLink};
    const MonitorProcess::Options busOptions = runningAt(realTime, VESTREL_SIM, busArguments);
    MonitorProcess bus(busArguments, busTerminal, busOptions);
    for (const std::string& link : {captureLink, controllerLink, listingLink}) waitFor(link);
    ::unlink(file.c_str());
    std::vector<std::string> captureArguments = {"19200", captureLink, "-w", file};
    const MonitorProcess::Options captureOptions = runningAt(realTime, VESTREL_CAPTURE, captureArguments);
    MonitorProcess capture(captureArguments, captureTerminal, captureOptions);
    MonitorProcess::Options shell;
    shell.program = "/bin/sh";
    MonitorProcess listing({"-c", std::string("'") + VESTREL_BINARY + "' 19200 " + listingLink + " | '" +
                                      VESTREL_DECODE + "' --json --time"},
                           listingTerminal, shell);
    listing.waitForOutput("Hit any key to quit");
    std::this_thread::sleep_for(500ms);  // the bus has seen every port opened

    const Port controller(controllerLink);
    for (int i = 0; i < exchanges; ++i) {
        controller.send(readFrequency);
        controller.receive(readFrequency.size() + answerBytes, 1s);  // its echo, then the answer
        std::this_thread::sleep_for(milliseconds(i % 7));        // requests at no fixed rhythm
    }
    std::this_thread::sleep_for(100ms);
    capture.signal(SIGTERM);
    capture.wait(5s);
    listingTerminal.send("q");
    listing.wait(10s);
    bus.signal(SIGTERM);
    bus.wait(5s);

    AnswerTimes times;
    const CaptureContents contents = readCapture(file);
    for (std::size_t i = 1; i < contents.packets.size(); ++i) {
        const CapturePacket& request = contents.packets[i - 1];
        const CapturePacket& answer = contents.packets[i];
        if (request.bytes == readFrequency && answer.bytes.size() == answerBytes && answer.bytes[2] == '\xE0') {
            times.captured.push_back(static_cast<double>(answer.nanoseconds - request.nanoseconds) / 1e6);
        }
    }
    std::istringstream json(listing.output());
    for (std::string line; std::getline(json, line);) {
        const std::size_t at = line.find("\"answer_ms\":");
        if (at != std::string::npos) times.listed.push_back(std::stod(line.substr(at + 12)));
    }
    ::unlink(file.c_str());
    return times;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// The capture's memory over one long run of noise, sent as fast as the line takes it: the run
// goes out in pieces as it comes, so nothing of it piles up.
long peakOverNoise(std::size_t bytes, long& before) {
    PseudoTerminal terminal, line;
    const std::string file = temporaryPath("bench-noise.pcapng");
    MonitorProcess::Options options;
    options.program = VESTREL_CAPTURE;
    MonitorProcess process({"115200", line.path(), "-w", file}, terminal, options);
    std::this_thread::sleep_for(500ms);
    before = peakMemoryKiB(process.pid());
    line.send(std::string(bytes, '\x01'));
    line.send(readFrequency);
    std::this_thread::sleep_for(500ms);
    const long peak = peakMemoryKiB(process.pid());
    process.signal(SIGTERM);
    process.wait(5s);
    ::unlink(file.c_str());
    return peak;
}

double secondsOf(const std::string& command) {
    const auto started = steady_clock::now();
    if (std::system(command.c_str()) != 0) std::cerr << "failed: " << command << "\n";
    return duration<double>(steady_clock::now() - started).count();
}

std::string fixed(double value, int digits) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

std::string answerRow(const std::string& name, const std::vector<double>& ms, bool offCounted) {
    std::size_t off = 0;
    for (const double answer : ms) off += std::fabs(answer - expectedAnswerMs) > 1.0 ? 1 : 0;
    return "| " + name + " | " + std::to_string(ms.size()) + " | " + fixed(percentile(ms, 0.5), 2) + " ms | " +
           fixed(percentile(ms, 0.01), 2) + " ms | " + fixed(percentile(ms, 0.99), 2) + " ms | " +
           (offCounted ? std::to_string(off) : std::string("(10 ms batches)")) + " |\n";
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double idleSeconds = quick ? 1 : 10;
    const double busySeconds = quick ? 2 : 30;  // at 11520 bytes a second
    const std::string bytes = traffic(static_cast<std::size_t>(busySeconds * 11520));
    const std::string capture = temporaryPath("bench.pcapng");

    // Both write where a user keeps a capture: a file. Beside them, the floor: the wait and the
    // read that the capture must make for every arrival to know its time, and nothing else.
    const std::string listing = temporaryPath("bench.txt");
    const int rounds = quick ? 1 : 3;
    std::vector<double> ratios, floorRatios, overFloor;
    std::cout << "## vestrel-capture beside vestrel, side by side, 115200 baud saturated for " << busySeconds
              << " s (" << fixed(static_cast<double>(bytes.size()) / (1 << 20), 2) << " MiB), " << rounds
              << (rounds == 1 ? " round" : " rounds") << "\n\n"
              << "| round | program | idle CPU % | CPU s per MiB | CPU % while saturated | RSS KiB along the run | "
                 "CPU per MiB to vestrel's |\n"
              << "|---|---|---|---|---|---|---|\n";
    const char* const names[] = {"vestrel-capture", "vestrel", "a bare wait and read per arrival"};
    for (int round = 1; round <= rounds; ++round) {
        std::ofstream{listing};
        std::vector<Subject> subjects(3);
        subjects[0].program = VESTREL_CAPTURE;
        subjects[0].arguments = {"115200", subjects[0].line->path(), "-w", capture};
        subjects[0].outputFile = nullptr;
        subjects[1].program = VESTREL_BINARY;
        subjects[1].arguments = {"115200", subjects[1].line->path()};
        subjects[1].outputFile = listing.c_str();
        subjects[2].program = VESTREL_WAIT_READ;
        subjects[2].arguments = {"115200", subjects[2].line->path()};
        subjects[2].outputFile = nullptr;
        // Idle CPU once: it is nothing, and the rounds are for the ratio.
        const std::vector<Figures> figures = measure(subjects, bytes, round == 1 ? idleSeconds : 0);
        ratios.push_back(figures[0].cpuPerMiB / figures[1].cpuPerMiB);
        floorRatios.push_back(figures[2].cpuPerMiB / figures[1].cpuPerMiB);
        overFloor.push_back(figures[0].cpuPerMiB / figures[2].cpuPerMiB);
        for (std::size_t i = 0; i < figures.size(); ++i) {
            const Figures& f = figures[i];
            std::string rss;
            for (const long kib : f.rss) rss += (rss.empty() ? "" : ", ") + std::to_string(kib);
            std::cout << "| " << round << " | " << names[i] << " | "
                      << (round == 1 ? fixed(f.idlePercent, 2) : std::string("–")) << " | " << fixed(f.cpuPerMiB, 4)
                      << " | " << fixed(f.busyPercent, 2) << " | " << rss << " | "
                      << fixed(f.cpuPerMiB / figures[1].cpuPerMiB, 2) << " |\n";
        }
    }
    const auto spread = [](const std::vector<double>& values) {
        return fixed(percentile(values, 0.5), 2) + " (median of " + std::to_string(values.size()) + ", " +
               fixed(*std::min_element(values.begin(), values.end()), 2) + " to " +
               fixed(*std::max_element(values.begin(), values.end()), 2) + ")";
    };
    std::cout << "\nvestrel-capture's CPU per MiB is " << spread(ratios) << " times vestrel's (target: at most 2).\n"
              << "A bare wait and read per arrival alone is " << spread(floorRatios)
              << " times vestrel's; vestrel-capture is " << spread(overFloor) << " times that floor.\n";

    long noiseBefore = 0;
    const std::size_t noiseBytes = quick ? (1 << 20) : (8 << 20);
    const long noisePeak = peakOverNoise(noiseBytes, noiseBefore);
    std::cout << "\nvestrel-capture over one run of " << (noiseBytes >> 20) << " MiB of noise: peak RSS "
              << noiseBefore << " KiB before it, " << noisePeak << " KiB after it.\n";

    const int exchanges = quick ? 50 : 1000;
    std::cout << "\n## Answer times on vestrel-sim's bus at 19200 baud (expected " << fixed(expectedAnswerMs, 2)
              << " ms)\n\n| program | answers | median | 1st percentile | 99th percentile | off by more than 1 ms |\n"
              << "|---|---|---|---|---|---|\n";
    std::string medians;
    for (const bool realTime : {true, false}) {
        if (realTime && !realTimeAllowed()) continue;
        const AnswerTimes times = answerTimes(exchanges, realTime);
        const std::string priority = realTime ? "bus and capture at real-time priority" : "normal priority";
        std::cout << answerRow("vestrel-capture, " + priority, times.captured, true)
                  << answerRow("`vestrel \\| vestrel-decode --time` beside it", times.listed, false);
        medians += std::string(medians.empty() ? "" : ", ") + fixed(percentile(times.captured, 0.5), 2) + " ms (" +
                   fixed(percentile(times.captured, 0.5) - expectedAnswerMs, 2) + " ms from the bus's own) " +
                   (realTime ? "with the bus and the capture at real-time priority" : "at normal priority");
    }
    std::cout << "\nvestrel-capture's answer-time median: " << medians << ".\n";
    std::ifstream loadAverage("/proc/loadavg");
    std::string load;
    std::getline(loadAverage, load);
    std::cout << "\nLoad average at the end: " << load << "\n";

    // The decoder on the same traffic, as pcapng and as a listing, bigger than any cache.
    const std::string many = traffic(quick ? (1 << 20) : (16 << 20));
    const std::string pcapngFile = temporaryPath("decode.pcapng"), listingFile = temporaryPath("decode.txt");
    {
        EventPackets packets(19200, 0);
        std::ofstream out(pcapngFile, std::ios::binary);
        out << pcapng::sectionHeader("vestrel-capture-bench") << pcapng::interfaceDescription("/dev/ttyX", "bench", 19200);
        for (std::size_t at = 0; at < many.size(); at += 64) {
            const std::size_t count = std::min<std::size_t>(64, many.size() - at);
            packets.read(reinterpret_cast<const std::uint8_t*>(many.data()) + at, count, 1'700'000'000'000'000'000ull + at * 520833);
            out << packets.packets();
            packets.packets().clear();
        }
        packets.finish();
        out << packets.packets();
        std::ofstream listing(listingFile, std::ios::binary);
        std::vector<char> text(many.size() * HexListing::maxCharsPerByte + 1);
        const std::size_t length =
            HexListing::format(reinterpret_cast<const unsigned char*>(many.data()), many.size(), text.data());
        listing.write(text.data(), static_cast<std::streamsize>(length));
    }
    const std::string decode = std::string("'") + VESTREL_DECODE + "' --json ";
    const double fromPcapng = secondsOf(decode + pcapngFile + " > /dev/null 2>&1");
    const double fromListing = secondsOf(decode + listingFile + " > /dev/null 2>&1");
    struct stat pcapngSize{}, listingSize{};
    stat(pcapngFile.c_str(), &pcapngSize);
    stat(listingFile.c_str(), &listingSize);
    std::cout << "\n## vestrel-decode --json on " << fixed(static_cast<double>(many.size()) / (1 << 20), 1)
              << " MiB of bus traffic\n\n| input | file MiB | seconds |\n|---|---|---|\n"
              << "| pcapng | " << fixed(static_cast<double>(pcapngSize.st_size) / (1 << 20), 1) << " | "
              << fixed(fromPcapng, 3) << " |\n"
              << "| listing | " << fixed(static_cast<double>(listingSize.st_size) / (1 << 20), 1) << " | "
              << fixed(fromListing, 3) << " |\n\npcapng takes " << fixed(fromPcapng / fromListing, 2)
              << " of the listing's time (target: at most 1).\n";
    for (const std::string& file : {capture, listing, pcapngFile, listingFile}) ::unlink(file.c_str());
    return 0;
}
