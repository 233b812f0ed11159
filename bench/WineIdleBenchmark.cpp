// vestrel.exe under Wine on a quiet line: the CPU it costs while idle, its own and the Wine
// server's that serves its calls, and how soon a frame that ends the quiet is listed.

#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// CPU time of a process and all its threads (Wine runs several), in seconds.
double cpuSeconds(pid_t pid) { return static_cast<double>(cpuTicks(pid)) / sysconf(_SC_CLK_TCK); }

// The Wine server of a prefix: the wineserver that the prefix's first program started, with
// the prefix in its environment.
pid_t wineServer(const std::string& prefix) {
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        const std::string folder = std::string("/proc/") + entry->d_name;
        std::ifstream comm(folder + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name.rfind("wineserver", 0) != 0) continue;  // wineserver64 too
        std::ifstream environ(folder + "/environ");
        const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (all.find("WINEPREFIX=" + prefix + '\0') != std::string::npos) found = std::atoi(entry->d_name);
    }
    closedir(proc);
    return found;
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::string exe = VESTREL_WINDOWS_EXE, wineRun = VESTREL_WINE_RUN, prefix = VESTREL_WINE_PREFIX;
    if (!exists(exe)) {
        std::printf("SKIPPED: vestrel.exe under Wine (no Windows build at %s)\n", exe.c_str());
        return 0;
    }
    PseudoTerminal terminal, line;
    mkdir(prefix.c_str(), 0755);
    {  // the first run makes the prefix
        MonitorProcess first({prefix, exe}, terminal, MonitorProcess::Options{false, false, nullptr, false, wineRun, ""});
        first.wait(3min);
    }
    const std::string link = prefix + "/dosdevices/com7";
    unlink(link.c_str());
    if (symlink(line.path().c_str(), link.c_str()) != 0) return 1;

    MonitorProcess::Options underWine;
    underWine.program = wineRun;
    MonitorProcess vestrel({prefix, exe, "19200", "7"}, terminal, underWine);
    if (!vestrel.waitForOutput("Hit any key to quit\r\n", 60s)) {
        std::fprintf(stderr, "vestrel.exe did not start: %s\n", vestrel.output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);  // past its start-up

    const double idleSeconds = quick ? 2 : 10;
    const pid_t server = wineServer(prefix);
    const double ownBefore = cpuSeconds(vestrel.pid()), serverBefore = server > 0 ? cpuSeconds(server) : 0;
    std::this_thread::sleep_for(duration<double>(idleSeconds));
    const double own = (cpuSeconds(vestrel.pid()) - ownBefore) / idleSeconds * 100;
    const double serving = server > 0 ? (cpuSeconds(server) - serverBefore) / idleSeconds * 100 : -1;

    // A frame after quiet: from its write to its line in the listing.
    std::vector<double> latencies;
    const std::string frame = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
    for (int round = 0; round < (quick ? 3 : 20); ++round) {
        std::this_thread::sleep_for(300ms);
        const std::size_t before = vestrel.output().size();
        const auto sent = steady_clock::now();
        line.send(frame);
        if (!vestrel.waitForOutputSize(before + 20, 5s)) {
            std::fprintf(stderr, "a frame was not listed\n");
            return 1;
        }
        latencies.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
    }
    vestrel.signal(SIGTERM);
    vestrel.wait(20s);
    std::sort(latencies.begin(), latencies.end());

    std::printf("vestrel.exe under Wine, idle line for %.0f s, then %zu frames after 300 ms of quiet\n\n",
                idleSeconds, latencies.size());
    std::printf("| idle CPU %%, vestrel.exe | idle CPU %%, wineserver | frame after idling, median / worst ms |\n");
    std::printf("|---|---|---|\n| %.2f | %.2f | %.1f / %.1f |\n", own, serving, latencies[latencies.size() / 2],
                latencies.back());
    std::printf("\nIdle vestrel.exe below 2 %% of a core: %s. First frame within 20 ms: %s.\n",
                own < 2 ? "met" : "not met", latencies.back() <= 20 ? "met" : "not met");
    return 0;
}
