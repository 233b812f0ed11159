// vestrel-hub beside hamlib's rigctld, each sharing one simulated radio (vestrel-sim --bus
// --no-echo at 19200 baud, a radio's USB port) among three rigctl clients that read the
// frequency and the mode in turn as fast as they are answered, hamlib's caches off on every
// side so that every read is the radio's. rigctld: one rigctld on the radio's port and three
// `rigctl -m 2` on it. The hub: three `rigctl -m 3073` each on a link of its own. Both run at
// the same time, so that the machine's load falls on both alike; a fourth port of each bus
// counts the requests its wire carried.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "RigctlClient.h"
#include "WireCounter.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string hubProgram = VESTREL_HUB;
const std::string rigctld = VESTREL_RIGCTLD;

bool listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

struct ClientFigures {
    std::vector<double> milliseconds;  // each answer's time
    long failed = 0;                   // an error, or an answer that is not one
    long unanswered = 0;               // no prompt within 5 s
};

// One way of sharing the radio: a simulated radio, what stands between it and the clients,
// the clients' rigctl commands, and the wire's count.
class Sharing {
public:
    Sharing(const std::string& name, const std::string& folder) : name(name), folder(folder) {
        mkdir(folder.c_str(), 0755);
        radio = folder + "/radio";
        wire = folder + "/wire";
        sim = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"--bus", "--no-echo", "--baud", "19200", "--link", radio,
                                     "--link", wire},
            simTerminal, running(simulator));
    }
    virtual ~Sharing() {
        clients.clear();
        if (between) {
            between->signal(SIGTERM);
            between->wait(5s);
        }
        counter.reset();
        sim->signal(SIGTERM);
        sim->wait(5s);
    }

    // Starts what stands between and the clients; false, with a message, if one did not start.
    bool start() {
        if (!waitFor(radio) || !waitFor(wire))
            return fail("vestrel-sim did not start: " + sim->errors());
        counter = std::make_unique<WireCounter>(wire);
        if (!startBetween()) return false;
        for (std::size_t i = 0; i < 3; ++i) {
            clients.push_back(
                std::make_unique<RigctlClient>(clientArguments(i), folder + "/rigctl.log"));
        }
        for (const auto& client : clients) {
            if (!client->ready(30s))
                return fail("a rigctl client did not start; see " + folder + "/rigctl.log");
        }
        return true;
    }

    const std::string name;
    std::vector<std::unique_ptr<RigctlClient>> clients;
    std::unique_ptr<WireCounter> counter;

protected:
    virtual bool startBetween() = 0;
    virtual std::vector<std::string> clientArguments(std::size_t client) = 0;
    bool fail(const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
        return false;
    }

    std::string folder, radio, wire;
    PseudoTerminal simTerminal, betweenTerminal;
    std::unique_ptr<MonitorProcess> sim, between;
};

class ThroughRigctld : public Sharing {
public:
    explicit ThroughRigctld(const std::string& folder) : Sharing("rigctld", folder) {}

private:
    bool startBetween() override {
        port = freePort();
        between = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"-m", "3073", "-r", radio, "-s", "19200", "-T", "127.0.0.1",
                                     "-t", std::to_string(port), "-C", "cache_timeout=0"},
            betweenTerminal, running(rigctld));
        const auto end = steady_clock::now() + 20s;
        while (!listening(port)) {
            if (steady_clock::now() > end)
                return fail("rigctld did not listen: " + between->errors());
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    std::vector<std::string> clientArguments(std::size_t) override {
        return {"-m", "2", "-r", "127.0.0.1:" + std::to_string(port), "-C", "cache_timeout=0"};
    }
    int port = 0;
};

class ThroughHub : public Sharing {
public:
    explicit ThroughHub(const std::string& folder) : Sharing("vestrel-hub", folder) {}

private:
    std::string link(std::size_t client) const {
        return folder + "/rigctl" + std::to_string(client + 1);
    }
    bool startBetween() override {
        std::vector<std::string> arguments{"19200", radio};
        for (std::size_t i = 0; i < 3; ++i) arguments.insert(arguments.end(), {"--link", link(i)});
        between = std::make_unique<MonitorProcess>(arguments, betweenTerminal, running(hubProgram));
        for (std::size_t i = 0; i < 3; ++i) {
            if (!waitFor(link(i))) return fail("the hub did not start: " + between->errors());
        }
        return true;
    }
    std::vector<std::string> clientArguments(std::size_t client) override {
        return {"-m", "3073", "-r", link(client), "-s", "19200", "-C", "cache_timeout=0"};
    }
};

// What rigctl says for each read it answers (the RF power level is a number such as 0.500000).
bool answers(const std::string& command, const std::string& answer) {
    const char* value = command == "f" ? "Frequency: " : command == "m" ? "Mode: " : ".";
    return answer.find(value) != std::string::npos && answer.find("error") == std::string::npos;
}

// The reads of a client, in turn: all alike (frequency, mode), which the hub may join into one
// question to the radio; or each client its own (frequency; mode; RF power), which it cannot.
std::vector<std::string> readsOf(std::size_t client, bool ownReads) {
    if (!ownReads) return {"f", "m"};
    const char* const own[] = {"f", "m", "l RFPOWER"};
    return {own[client]};
}

// Every client of every side reads flat out for the time given, all at once.
std::vector<std::vector<ClientFigures>> race(std::vector<Sharing*> sides, duration<double> length,
                                             bool ownReads) {
    std::vector<std::vector<ClientFigures>> figures(sides.size(), std::vector<ClientFigures>(3));
    const auto start = steady_clock::now() + 200ms,
               end = start + duration_cast<steady_clock::duration>(length);
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < sides.size(); ++s) {
        for (std::size_t c = 0; c < 3; ++c) {
            threads.emplace_back([&, s, c] {
                RigctlClient& client = *sides[s]->clients[c];
                ClientFigures& mine = figures[s][c];
                std::this_thread::sleep_until(start);
                const std::vector<std::string> reads = readsOf(c, ownReads);
                for (std::size_t turn = 0; steady_clock::now() < end; ++turn) {
                    const std::string& command = reads[turn % reads.size()];
                    const auto asked = steady_clock::now();
                    const auto answer = client.ask(command, 5s);
                    if (!answer) {
                        ++mine.unanswered;
                        return;
                    }
                    if (steady_clock::now() > end)
                        break;  // the last one, cut by the end, is not counted
                    if (answers(command, *answer)) {
                        mine.milliseconds.push_back(
                            duration<double, std::milli>(steady_clock::now() - asked).count());
                    } else {
                        ++mine.failed;
                    }
                }
            });
        }
    }
    std::this_thread::sleep_until(start);
    for (Sharing* side : sides) side->counter->count(true);
    std::this_thread::sleep_until(end);
    for (Sharing* side : sides) side->counter->count(false);
    for (std::thread& thread : threads) thread.join();
    return figures;
}

struct Verdict {
    bool ahead = true, faster = true, clean = true;
};

// Rounds of the race, a fresh radio, rigctld and hub in each; a table row per client and side.
Verdict rounds(int count, double seconds, bool ownReads) {
    Verdict verdict;
    const char* const reads = ownReads ? "each its own" : "alike, in turn";
    for (int round = 1; round <= count; ++round) {
        ThroughRigctld rigctld(temporaryPath("hub-rigctld-" + std::to_string(round)));
        ThroughHub hub(temporaryPath("hub-hub-" + std::to_string(round)));
        if (!rigctld.start() || !hub.start()) std::exit(1);
        const auto figures = race({&rigctld, &hub}, duration<double>(seconds), ownReads);
        const Sharing* sides[] = {&rigctld, &hub};
        double perSecond[2] = {0, 0}, slowestMedian[2] = {0, 0}, fastestMedian[2] = {1e9, 1e9};
        for (std::size_t s = 0; s < 2; ++s) {
            std::vector<double> all;
            long failed = 0, unanswered = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                const ClientFigures& client = figures[s][c];
                const double m = median(client.milliseconds);
                slowestMedian[s] = std::max(slowestMedian[s], m);
                fastestMedian[s] = std::min(fastestMedian[s], m);
                std::string what;
                for (const std::string& read : readsOf(c, ownReads))
                    what += (what.empty() ? "" : ", ") + read;
                std::printf(
                    "| %s, %d | %s | %zu (%s) | %zu | %.1f | %.1f / %.1f / %.1f | %ld | %ld | |\n",
                    reads, round, sides[s]->name.c_str(), c + 1, what.c_str(),
                    client.milliseconds.size(),
                    static_cast<double>(client.milliseconds.size()) / seconds, m,
                    percentile(client.milliseconds, 0.9), percentile(client.milliseconds, 1),
                    client.failed, client.unanswered);
                all.insert(all.end(), client.milliseconds.begin(), client.milliseconds.end());
                failed += client.failed;
                unanswered += client.unanswered;
            }
            perSecond[s] = static_cast<double>(all.size()) / seconds;
            if (failed + unanswered > 0) verdict.clean = false;
            std::printf(
                "| %s, %d | %s | all | %zu | %.1f | %.1f / %.1f / %.1f | %ld | %ld | %.1f |\n",
                reads, round, sides[s]->name.c_str(), all.size(), perSecond[s], median(all),
                percentile(all, 0.9), percentile(all, 1), failed, unanswered,
                static_cast<double>(sides[s]->counter->requests()) / seconds);
        }
        if (perSecond[1] <= perSecond[0]) verdict.ahead = false;
        if (slowestMedian[1] >= fastestMedian[0]) verdict.faster = false;
    }
    return verdict;
}

void tell(const char* what, const Verdict& verdict) {
    std::printf(
        "%s: the hub ahead in reads answered a second: %s. Each hub client's median answer time "
        "below "
        "every rigctld client's: %s. Every read answered, none failed: %s.\n",
        what, verdict.ahead ? "met" : "not met", verdict.faster ? "met" : "not met",
        verdict.clean ? "met" : "not met");
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::signal(SIGPIPE, SIG_IGN);
    if (rigctld.empty()) {
        std::printf("SKIPPED: vestrel-hub beside rigctld (hamlib's rigctld is not installed)\n");
        return 0;
    }
    const int count = quick ? 1 : 3;
    const double seconds = quick ? 6 : 20;

    std::printf(
        "vestrel-hub beside rigctld: one simulated radio each (vestrel-sim --bus --no-echo, 19200 "
        "baud),\n"
        "three rigctl clients reading flat out, caches off, rounds of %.0f s, both sides at the "
        "same time;\n"
        "reads alike (frequency and mode in turn, every client)%s\n\n",
        seconds, quick ? "" : ", then each client its own (frequency; mode; RF power)");
    std::printf(
        "| reads, round | side | client (its reads) | reads answered | a second | answer time "
        "median / 90 %% / "
        "worst ms | failed | unanswered | requests on the wire a second |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    const Verdict alike = rounds(count, seconds, false);
    const Verdict own = quick ? Verdict{} : rounds(count, seconds, true);
    std::printf("\n");
    tell("Reads alike", alike);
    if (!quick) tell("Each its own read", own);
    return 0;
}
