// vestrel-decode beside xxd -r -p, which only turns the same hex text back into bytes, on the
// same listing in one run: each round runs the three in turn, and each form's CPU time over
// xxd's in the same round is a ratio of that round; their median is the figure. And the
// decoder's memory, not serving, on inputs of any size and shape.

#include "CivTraffic.h"
#include "HexListing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Measured {
    bool ok = false;
    double wallSeconds = 0, cpuSeconds = 0;
    long peakKiB = 0;
};

// Runs a program with its standard output into output (a path), and measures it.
Measured run(const std::vector<std::string>& command, const std::string& output = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Measured measured;
    measured.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                          usage.ru_stime.tv_usec / 1e6;
    measured.peakKiB = usage.ru_maxrss;
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measured;
}

// A listing exactly as vestrel writes it, of simulated sessions, until it holds size bytes.
// Returns how many frames it ends (its FD bytes).
std::size_t writeListing(const std::string& path, std::size_t size) {
    std::ofstream file(path, std::ios::binary);
    std::size_t written = 0, ends = 0;
    std::vector<char> text;
    for (std::uint32_t session = 1; written < size; ++session) {
        CivTraffic traffic(session, session % 2 ? 0x94 : 0xA2);
        for (int i = 0; i < 2000 && written < size; ++i) {
            const std::string bytes = traffic.next().bytes;
            text.resize(bytes.size() * HexListing::maxCharsPerByte);
            const std::size_t length = HexListing::format(
                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
            file.write(text.data(), static_cast<std::streamsize>(length));
            written += length;
            ends += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\xFD'));
        }
    }
    return ends;
}

void writeFile(const std::string& path, std::size_t size, int (*byteAt)(std::size_t, std::mt19937&)) {
    std::ofstream file(path, std::ios::binary);
    std::mt19937 random(3);
    std::string block;
    for (std::size_t at = 0; at < size;) {
        block.clear();
        for (std::size_t i = 0; i < 65536 && at < size; ++i, ++at) block.push_back(static_cast<char>(byteAt(at, random)));
        file << block;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::string decoder = VESTREL_DECODE;
    const std::size_t size = quick ? 4u << 20 : 32u << 20;
    const int rounds = quick ? 1 : 11;
    const std::string folder = "/tmp/vestrel-decode-bench-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    const std::string listing = folder + "/listing.txt";
    const std::size_t ends = writeListing(listing, size);

    // The decoder's count must match the listing's before any time means something. Read
    // line by line: this process stays small, since a child starts with its size.
    const std::string decoded = folder + "/decoded.json";
    if (!run({decoder, "--json", "--summary", listing}, decoded).ok) {
        std::cerr << "vestrel-decode failed on the listing\n";
        return 1;
    }
    std::size_t frames = 0, cutOff = 0;
    {
        std::ifstream lines(decoded);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("{\"kind\":\"frame\"", 0) != 0) continue;
            ++frames;
            if (line.find("\"role\":\"cut off\"") != std::string::npos) ++cutOff;
        }
    }
    unlink(decoded.c_str());
    if (frames - cutOff != ends) {
        std::cerr << "vestrel-decode found " << frames - cutOff << " whole frames, the listing ends " << ends << "\n";
        return 1;
    }

    struct Contender {
        const char* name;
        std::vector<std::string> command;
        Measured best;
        std::vector<double> ratios;  // CPU time over xxd's in the same round
    };
    std::vector<Contender> contenders{{"xxd -r -p", {"xxd", "-r", "-p", listing}, {}, {}},
                                      {"vestrel-decode", {decoder, listing}, {}, {}},
                                      {"vestrel-decode --json", {decoder, "--json", listing}, {}, {}}};
    long decodingPeak = 0;
    for (int round = 0; round < rounds; ++round) {  // interleaved, so that a busy moment hits all
        double xxdCpu = 0;
        for (Contender& contender : contenders) {
            const Measured measured = run(contender.command);
            if (!measured.ok) {
                std::cerr << contender.name << " failed\n";
                return 1;
            }
            if (round == 0 || measured.wallSeconds < contender.best.wallSeconds) contender.best = measured;
            if (&contender == &contenders[0]) {
                xxdCpu = measured.cpuSeconds;
            } else {
                contender.ratios.push_back(measured.cpuSeconds / xxdCpu);
                decodingPeak = std::max(decodingPeak, measured.peakKiB);
            }
        }
    }
    const auto median = [](std::vector<double> values) {
        if (values.empty()) return 1.0;
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    };

    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("%s listing of simulated sessions (%zu frames), %d rounds of the three in turn\n\n",
                quick ? "4 MiB" : "32 MiB", frames, rounds);
    std::printf("| program | best wall s | its CPU s | MiB/s | peak RSS KiB | best / xxd's best | CPU / xxd's, median of rounds |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const Contender& contender : contenders) {
        std::printf("| %s | %.3f | %.3f | %.0f | %ld | %.2f | %.2f |\n", contender.name, contender.best.wallSeconds,
                    contender.best.cpuSeconds, mib / contender.best.wallSeconds, contender.best.peakKiB,
                    contender.best.wallSeconds / contenders[0].best.wallSeconds,
                    &contender == &contenders[0] ? 1.0 : median(contender.ratios));
    }
    const double textRatio = median(contenders[1].ratios), jsonRatio = median(contenders[2].ratios);

    // Memory on inputs that could make a careless decoder grow without end.
    struct Hostile {
        const char* name;
        std::string path;
        std::vector<std::string> options;
    };
    const std::string endless = folder + "/endless-line.txt", preambles = folder + "/preambles.bin",
                      garbage = folder + "/garbage.bin";
    writeFile(endless, size - size % 3, [](std::size_t at, std::mt19937&) { return "11 "[at % 3] + 0; });
    writeFile(preambles, size, [](std::size_t, std::mt19937&) { return 0xFE; });
    writeFile(garbage, size, [](std::size_t, std::mt19937& random) { return static_cast<int>(random() & 0xFF); });
    const Hostile hostile[] = {{"a listing", listing, {"--json", "--summary"}},
                               {"one line without FD", endless, {"--summary"}},
                               {"an endless run of FE", preambles, {"--binary", "--summary"}},
                               {"random bytes", garbage, {"--binary", "--json"}}};
    std::printf("\nPeak memory on %.0f MiB of each input:\n\n| input | peak RSS KiB | wall s |\n|---|---|---|\n", mib);
    long worst = 0;
    for (const Hostile& input : hostile) {
        std::vector<std::string> command{decoder};
        command.insert(command.end(), input.options.begin(), input.options.end());
        command.push_back(input.path);
        const Measured measured = run(command);
        if (!measured.ok) {
            std::cerr << "vestrel-decode failed on " << input.name << "\n";
            return 1;
        }
        worst = std::max(worst, measured.peakKiB);
        std::printf("| %s | %ld | %.3f |\n", input.name, measured.peakKiB, measured.wallSeconds);
    }
    for (const std::string& path : {listing, endless, preambles, garbage}) unlink(path.c_str());
    rmdir(folder.c_str());

    // Every run here decodes without --serve or --mqtt: its peak is what a plain decoding holds.
    worst = std::max(worst, decodingPeak);
    std::printf("\nText beside xxd -r -p: %.2f of its CPU time (goal: at most 0.70): %s.\n", textRatio,
                textRatio <= 0.70 ? "met" : "not met");
    std::printf("JSON beside xxd -r -p: %.2f of its CPU time (goal: at most 0.80): %s.\n", jsonRatio,
                jsonRatio <= 0.80 ? "met" : "not met");
    std::printf("Peak RSS of any decoding here, not serving: %ld KiB (goal: at most 4096): %s; under 16 MiB: %s.\n",
                worst, worst <= 4096 ? "met" : "not met", worst < 16 * 1024 ? "met" : "NOT MET");
    return worst < 16 * 1024 ? 0 : 1;  // memory is a limit; speed is a figure of this machine
}
