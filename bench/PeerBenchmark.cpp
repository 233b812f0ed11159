// Vestrel beside the tools users would pick instead, on the same pseudo-terminal traffic.
// Every figure comes from a run of its own: a fresh line, a fresh controlling terminal, and
// the tool's listing read from that terminal as a user would see it.

#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Session replaces the first "LINE" inside each argument, so socat's "LINE,raw,echo=0" becomes the
// device path followed by ",raw,echo=0".
struct Tool {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;  // "LINE" stands for the line's device path
};

// vestrel must stay first: main always measures it, and printTable and main read its figures from
// the front of the results.
std::vector<Tool> tools(const std::string& vestrel) {
    return {
        {"vestrel", vestrel, {"115200", "LINE"}},
        {"picocom", "picocom",
         {"-q", "-b", "115200", "--imap", "spchex,tabhex,crhex,lfhex,8bithex,nrmhex", "LINE"}},
        {"tio -x", "tio", {"-b", "115200", "-x", "LINE"}},
        {"socat -x", "socat", {"-x", "-u", "LINE,raw,echo=0", "/dev/null"}},
        {"jpnevulator", "jpnevulator", {"--read", "--tty", "LINE"}},
    };
}

// The program's path, looked up on PATH; empty when it is not installed.
std::string installedPath(const std::string& program) {
    // A name containing a slash is taken as a path and only checked for execute permission; PATH
    // is not searched.
    if (program.find('/') != std::string::npos) {
        return access(program.c_str(), X_OK) == 0 ? program : "";
    }
    // With PATH unset, the stream is empty, no folder is tried, and the tool counts as missing.
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        const std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// CPU time of a process in seconds, at nanosecond resolution.
double cpuSeconds(pid_t pid) {
    // The first field of /proc/PID/schedstat is the time spent on a CPU, in nanoseconds. If the
    // file cannot be read, the value stays 0.
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    return nanoseconds / 1e9;
}

// VmHWM is the peak resident size in kB. stol skips the spaces after the prefix and stops at "
// kB". The result is -1 when no such line is found, as for a process already gone.
long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Signal 0 only tests that the process exists. A zombie still exists until it is reaped, so its
// 'Z' state is treated as dead.
bool alive(pid_t pid) { return kill(pid, 0) == 0 && processState(pid) != 'Z'; }

// Counts the bytes listed on the terminal: tokens of exactly two hex digits ("FE", "[fe]"),
// leaving out the tools' own message lines (timestamps, banners).
class ListingCounter {
public:
    void feed(const char* text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) take(text[i]);
    }
    long long count() const { return tokens.load(); }

private:
    static bool isHex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static bool isWord(char c) { return isHex(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z'); }

    // A newline or carriage return closes the current token and starts a new line. A line opened
    // by '>' or '<', or any escape character, is a tool message: the rest of that line is ignored
    // until the next line end.
    void take(char c) {
        if (c == '\n' || c == '\r') {
            endToken();
            atLineStart = true;
            messageLine = false;
            return;
        }
        if ((atLineStart && (c == '>' || c == '<')) || c == '\x1b') messageLine = true;
        atLineStart = false;
        if (messageLine) return;
        if (isWord(c)) {
            // run counts hex digits, and any non-hex letter sets it to -1 for the rest of the
            // word. For "[fe]", '[' resets run to 0, 'f' and 'e' raise it to 2, and ']' ends the
            // token, which is counted. "FEED" reaches 4 and "fg" reaches -1, so neither counts.
            run = isHex(c) && run >= 0 ? run + 1 : -1;
        } else {
            endToken();
        }
    }
    void endToken() {
        // Only words of exactly two hex digits count as one listed byte.
        if (run == 2) ++tokens;
        run = 0;
    }

    // Atomic because listed() reads the count from other threads without taking the session's
    // mutex while the reader thread feeds.
    std::atomic<long long> tokens{0};
    int run = 0;  // hex digits in the current word, -1 when it is not a hex word
    bool atLineStart = true;
    bool messageLine = false;
};

// One tool running on a line of its own, its terminal read in the background.
class Session {
public:
    Session(const Tool& tool) {
        // The slave is put into raw mode before the tool opens the line, so every tool inherits
        // the same settings.
        termios raw{};  // every tool starts from the same raw line
        tcgetattr(line.slave(), &raw);
        cfmakeraw(&raw);
        tcsetattr(line.slave(), TCSANOW, &raw);
        std::vector<std::string> arguments;
        for (std::string argument : tool.arguments) {
            const std::size_t at = argument.find("LINE");
            if (at != std::string::npos) argument.replace(at, 4, line.path());
            arguments.push_back(argument);
        }
        line.closeSlave();  // the tool alone holds the line: hang-up reaches it
        MonitorProcess::Options options;
        options.program = tool.program;
        options.outputOnTerminal = true;
        options.errorsOnTerminal = true;  // socat -x lists on standard error
        // The tool gets the second pseudo-terminal as its terminal. Its output and its errors both
        // appear there for the reader thread.
        process = std::make_unique<MonitorProcess>(arguments, terminal, options);
        // The reader starts only once the process exists, since it reads from the terminal's
        // master.
        reader = std::thread([this] { readTerminal(); });
        std::this_thread::sleep_for(700ms);  // started and settled
    }

    // The tool gets SIGTERM, then SIGKILL if it has not ended within 2 s. The reader thread is
    // stopped and joined in the body, before the members it uses (mutex, counter, terminal) are
    // destroyed.
    ~Session() {
        process->signal(SIGTERM);
        if (process->wait(2s) == -1) process->signal(SIGKILL);
        process->wait(5s);
        stop = true;
        reader.join();
    }

    pid_t pid() const { return process->pid(); }
    // Returns at most the first 300 characters the terminal showed, copied under the mutex because
    // the reader thread appends to it.
    std::string start() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown.substr(0, 300);
    }
    long long listed() const { return counter.count(); }
    PseudoTerminal& bus() { return line; }

    // The time at which the listing first held count bytes.
    std::optional<steady_clock::time_point> whenListed(long long count, milliseconds within) {
        const auto deadline = steady_clock::now() + within;
        while (steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (counter.count() >= count) {
                    // Milestones are appended in rising count order, so the first one at or above
                    // count is the earliest.
                    for (const auto& [reached, at] : milestones) {
                        if (reached >= count) return at;
                    }
                }
            }
            std::this_thread::sleep_for(200us);
        }
        return std::nullopt;
    }

    // Waits until the listing has count bytes or stops growing; true when it has them all.
    bool waitForListing(long long count, milliseconds quietLimit) {
        long long last = -1;
        auto lastGrowth = steady_clock::now();
        while (listed() < count) {
            if (listed() != last) {
                last = listed();
                lastGrowth = steady_clock::now();
            } else if (steady_clock::now() - lastGrowth > quietLimit) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    void readTerminal() {
        char chunk[65536];
        while (!stop) {
            pollfd readable{terminal.master(), POLLIN, 0};
            // The 50 ms timeout lets the loop see stop soon after the destructor sets it.
            if (poll(&readable, 1, 50) <= 0) continue;
            const ssize_t n = ::read(terminal.master(), chunk, sizeof chunk);
            // A failed read or end of file, as when the terminal hangs up, ends the reader.
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex);
            // Appends are only made while below 2048 characters, each of at most 2048, so shown
            // stays under 4096.
            if (shown.size() < 2048) shown.append(chunk, std::min<std::size_t>(n, 2048));
            counter.feed(chunk, static_cast<std::size_t>(n));
            // A milestone is only added when a chunk changed the count, so each one pairs a new
            // count with the first time it was seen.
            if (milestones.empty() || milestones.back().first != counter.count()) {
                milestones.emplace_back(counter.count(), steady_clock::now());
            }
        }
    }

    PseudoTerminal line;
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> process;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    ListingCounter counter;
    std::string shown;  // the start of what the terminal showed, for reports of failures
    std::vector<std::pair<long long, steady_clock::time_point>> milestones;
};

std::string randomBytes(std::size_t size) {
    // The fixed seed gives every tool the same bytes. Each byte is the low 8 bits of a generator
    // output.
    std::mt19937 random(2015);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// Writes everything as fast as the line takes it, unless told to stop.
void sendUnlessStopped(PseudoTerminal& line, std::string_view bytes, const std::atomic<bool>& stop) {
    // Non-blocking writes plus a 100 ms poll mean a line that stops taking bytes cannot hold the
    // writer past a stop request. The flag stays set on the master afterwards.
    fcntl(line.master(), F_SETFL, fcntl(line.master(), F_GETFL) | O_NONBLOCK);
    while (!bytes.empty() && !stop) {
        pollfd room{line.master(), POLLOUT, 0};
        if (poll(&room, 1, 100) <= 0) continue;
        const ssize_t n = ::write(line.master(), bytes.data(), std::min<std::size_t>(bytes.size(), 4096));
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes bytes at a line rate (10 bits a byte) in small slices.
void writePaced(PseudoTerminal& line, const std::string& bytes, double baud) {
    // The amount due is computed from elapsed time since the start, so a late wake-up is made up
    // in the next slice. At 3 MBd, about 300 bytes go out per 1 ms slice.
    const double bytesPerSecond = baud / 10;
    const auto start = steady_clock::now();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const double elapsed = duration<double>(steady_clock::now() - start).count();
        const auto due = std::min(bytes.size(), static_cast<std::size_t>(elapsed * bytesPerSecond));
        if (due > sent) {
            line.send(std::string_view(bytes).substr(sent, due - sent));
            sent = due;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// NaN fields and a peakKiB of -1 mark figures never measured; fixed prints NaN as a dash.
struct Figures {
    std::string tool;
    bool missing = false;
    double idleCpu = NAN;           // percent of a core
    double cpuPerMiB = NAN;         // seconds
    double wallPerMiB = NAN;        // seconds
    double completeness = NAN;      // bytes listed per byte written
    double cpu115200 = NAN;         // percent
    bool kept115200 = false;
    double cpu3M = NAN;             // percent
    bool kept3M = false;
    double latencyIdleMedian = NAN; // milliseconds
    double latencyIdleP99 = NAN;
    double latencyLoadMedian = NAN;
    double latencyLoadP99 = NAN;
    double hangUpCpu = NAN;         // percent
    std::string hangUpBehaviour;
    long peakKiB = -1;
};

struct Plan {
    std::size_t bulkMiB;
    milliseconds idleWindow;
    milliseconds pacedWindow;
    int latencySamples;
};

// Nearest rank, with share between 0 and 1. For 10 values and share 0.5, the index is ceil(5) - 1
// = 4, the fifth smallest. An empty set gives NaN.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * values.size())) - 1;
    return values[std::min(at, values.size() - 1)];
}

// Percent of one core over the window. For example, 150 ms of CPU in a 3 s window gives 5.
double cpuShare(pid_t pid, milliseconds window) {
    const double before = cpuSeconds(pid);
    std::this_thread::sleep_for(window);
    return 100.0 * (cpuSeconds(pid) - before) / duration<double>(window).count();
}

// Closing the master hangs up the tool's line. A tool gone 300 ms later counts as exiting with no
// CPU. Otherwise its CPU is measured over another idle window, and it is checked again at the end.
void measureIdleAndHangUp(const Tool& tool, const Plan& plan, Figures& figures) {
    Session session(tool);
    figures.idleCpu = cpuShare(session.pid(), plan.idleWindow);
    session.bus().closeMaster();
    std::this_thread::sleep_for(300ms);
    if (!alive(session.pid())) {
        figures.hangUpCpu = 0;
        figures.hangUpBehaviour = "exits";
        return;
    }
    figures.hangUpCpu = cpuShare(session.pid(), plan.idleWindow);
    figures.hangUpBehaviour = alive(session.pid()) ? "waits" : "exits";
}

// 1 or 8 MiB of random bytes are written as fast as the line takes them. If the listing stops
// growing for 3 s, the writer is told to stop. CPU is read after the writer ends, and completeness
// is bytes listed over bytes written.
void measureBulk(const Tool& tool, const Plan& plan, Figures& figures) {
    Session session(tool);
    const std::string data = randomBytes(plan.bulkMiB << 20);
    const double cpuBefore = cpuSeconds(session.pid());
    const auto start = steady_clock::now();
    std::atomic<bool> giveUp{false};
    std::thread writer([&] { sendUnlessStopped(session.bus(), data, giveUp); });
    const bool complete = session.waitForListing(static_cast<long long>(data.size()), 3s);
    const double wall = duration<double>(steady_clock::now() - start).count();
    if (!complete) {
        std::cerr << tool.name << " stopped listing after " << session.listed()
                  << " bytes; its terminal showed:\n" << session.start() << "\n";
        giveUp = true;
    }
    writer.join();
    figures.cpuPerMiB = (cpuSeconds(session.pid()) - cpuBefore) / plan.bulkMiB;
    figures.wallPerMiB = wall / plan.bulkMiB;
    figures.completeness = static_cast<double>(session.listed()) / data.size();
    figures.peakKiB = peakResidentKiB(session.pid());
}

// CPU share while listing a paced line, and whether the listing kept up with it.
std::pair<double, bool> measurePaced(const Tool& tool, double baud, milliseconds window) {
    Session session(tool);
    // Data is sized to fill the window. At 115200 baud over 3000 ms, that is 11520 × 3000 / 1000 =
    // 34560 bytes.
    const std::string data = randomBytes(static_cast<std::size_t>(baud / 10 * window.count() / 1000));
    const double cpuBefore = cpuSeconds(session.pid());
    const auto start = steady_clock::now();
    writePaced(session.bus(), data, baud);
    const double cpu = cpuSeconds(session.pid()) - cpuBefore;
    const double seconds = duration<double>(steady_clock::now() - start).count();
    // Kept up: the last byte is listed within 100 ms of being written.
    const bool keptUp = session.whenListed(static_cast<long long>(data.size()), 100ms).has_value();
    return {100.0 * cpu / seconds, keptUp};
}

// From a frame written to its last byte shown, for frames after idling or on a busy line.
std::pair<double, double> measureLatency(const Tool& tool, int samples, bool underLoad) {
    Session session(tool);
    const std::string frame = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
    std::vector<double> latencies;
    long long written = 0;
    std::atomic<bool> loading{underLoad};
    std::atomic<long long> loadBytes{0};
    std::mutex lineMutex;
    std::thread load([&] {  // a line running at 115200 baud beside the frames measured
        const std::string filler(115, '\x55');  // 10 ms of it
        while (loading) {
            {
                std::lock_guard<std::mutex> lock(lineMutex);
                session.bus().send(filler);
                loadBytes += static_cast<long long>(filler.size());
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    for (int i = 0; i < samples; ++i) {
        // Frames are spaced 13 ms apart under load and 30 ms apart when idle.
        std::this_thread::sleep_for(underLoad ? 13ms : 30ms);
        steady_clock::time_point sentAt;
        {
            std::lock_guard<std::mutex> lock(lineMutex);
            session.bus().send(frame);
            sentAt = steady_clock::now();
            written = loadBytes + static_cast<long long>(frame.size()) * (i + 1);
        }
        const auto shownAt = session.whenListed(written, 2s);
        // A frame not shown within 2 s ends the sampling, so fewer samples may remain.
        if (!shownAt) break;
        latencies.push_back(duration<double, std::milli>(*shownAt - sentAt).count());
    }
    loading = false;
    load.join();
    return {percentile(latencies, 0.5), percentile(latencies, 0.99)};
}

// Each measurement opens its own Session, so every figure comes from a fresh line and terminal. A
// tool not found keeps the missing flag and NaN figures.
Figures measure(const Tool& tool, const Plan& plan) {
    Figures figures;
    figures.tool = tool.name;
    Tool found = tool;
    found.program = installedPath(tool.program);
    if (found.program.empty()) {
        figures.missing = true;
        return figures;
    }
    std::cerr << "measuring " << tool.name << "\n";
    measureIdleAndHangUp(found, plan, figures);
    measureBulk(found, plan, figures);
    std::tie(figures.cpu115200, figures.kept115200) = measurePaced(found, 115200, plan.pacedWindow);
    std::tie(figures.cpu3M, figures.kept3M) = measurePaced(found, 3000000, plan.pacedWindow);
    std::tie(figures.latencyIdleMedian, figures.latencyIdleP99) =
        measureLatency(found, plan.latencySamples, false);
    std::tie(figures.latencyLoadMedian, figures.latencyLoadP99) =
        measureLatency(found, plan.latencySamples, true);
    return figures;
}

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "–";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void printTable(const std::vector<Figures>& all, const Plan& plan) {
    std::cout << "| tool | idle CPU % | CPU s/MiB | wall s/MiB | listed/written (" << plan.bulkMiB
              << " MiB) | 115200 Bd CPU % | 115200 kept up | 3 MBd CPU % | 3 MBd kept up | "
                 "latency idle median/p99 ms | latency load median/p99 ms | after hang-up "
                 "CPU % | after hang-up | peak RSS KiB |\n";
    std::cout << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Figures& f : all) {
        if (f.missing) {
            std::cout << "| " << f.tool << " | missing (not installed) |||||||||||||\n";
            continue;
        }
        std::cout << "| " << f.tool << " | " << fixed(f.idleCpu, 2) << " | " << fixed(f.cpuPerMiB, 4)
                  << " | " << fixed(f.wallPerMiB, 3) << " | " << fixed(f.completeness, 4) << " | "
                  << fixed(f.cpu115200, 2) << " | " << (f.kept115200 ? "yes" : "no") << " | "
                  << fixed(f.cpu3M, 2) << " | " << (f.kept3M ? "yes" : "no") << " | "
                  << fixed(f.latencyIdleMedian, 2) << " / " << fixed(f.latencyIdleP99, 2) << " | "
                  << fixed(f.latencyLoadMedian, 2) << " / " << fixed(f.latencyLoadP99, 2) << " | "
                  << fixed(f.hangUpCpu, 2) << " | " << f.hangUpBehaviour << " | " << f.peakKiB
                  << " |\n";
    }
    // Each ratio divides vestrel's figure by the peer's, relying on vestrel being first in all.
    const Figures& ours = all.front();
    std::cout << "\nRatios, vestrel to each peer (below 1: vestrel uses less):\n\n"
              << "| peer | CPU per MiB | 115200 Bd CPU | 3 MBd CPU | peak RSS |\n|---|---|---|---|---|\n";
    for (std::size_t i = 1; i < all.size(); ++i) {
        const Figures& peer = all[i];
        if (peer.missing) {
            std::cout << "| " << peer.tool << " | missing ||||\n";
            continue;
        }
        std::cout << "| " << peer.tool << " | " << fixed(ours.cpuPerMiB / peer.cpuPerMiB, 2) << " | "
                  << fixed(ours.cpu115200 / peer.cpu115200, 2) << " | "
                  << fixed(ours.cpu3M / peer.cpu3M, 2) << " | "
                  << fixed(static_cast<double>(ours.peakKiB) / peer.peakKiB, 2) << " |\n";
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string vestrel = VESTREL_BINARY;
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--quick") {
            quick = true;
        } else if (option == "--tool" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::cerr << "usage: vestrel-bench [--quick] [--tool NAME]\n";
            return 2;
        }
    }
    // --quick uses 1 MiB, 500 ms windows and 10 latency samples; otherwise 8 MiB, 3 s windows and
    // 100 samples.
    const Plan plan = quick ? Plan{1, 500ms, 500ms, 10} : Plan{8, 3000ms, 3000ms, 100};
    std::vector<Figures> all;
    for (const Tool& tool : tools(vestrel)) {
        // vestrel is measured even when --tool names another tool, so it is always first.
        if (only.empty() || tool.name == only || tool.name == "vestrel") all.push_back(measure(tool, plan));
    }
    printTable(all, plan);

    const Figures& ours = all.front();
    // Completeness must be exactly 1. A listing with more bytes than were written fails too, and
    // so does NaN.
    if (ours.missing || !(ours.completeness == 1.0)) {
        std::cerr << "vestrel's listing is incomplete: " << fixed(ours.completeness, 4)
                  << " bytes listed per byte written\n";
        return 1;
    }
    return 0;
}
