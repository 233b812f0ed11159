// vestrel-decode with every output at once, as a station runs it: JSON on standard output,
// the page served live, MQTT to Debian's mosquitto, N1MM's RadioInfo to a loopback UDP port
// and the page file, all fed by one live pipe. Each gets the same events; standard output
// carries the JSON and nothing else.

#include "support/Eventually.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/Mosquitto.h"
#include "support/PipedProcess.h"
#include "support/RadioInfoPackets.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string decoder = VESTREL_DECODE;

// Why the test cannot run here, or empty.
std::string missing() {
    if (Mosquitto::program().empty()) return "mosquitto, mosquitto_sub or mosquitto_pub is not installed";
    if (!installed("curl")) return "curl is not installed";
    const ShellRun mqtt = shell(::quoted(decoder) + " --mqtt mqtt://127.0.0.1:1 < /dev/null 2>&1");
    if (mqtt.output.find("has no MQTT") != std::string::npos) return "this vestrel-decode has no MQTT";
    // A decoder with the server serves on after its input until a stop signal.
    const ShellRun serve = shell("timeout -s TERM 2 " + ::quoted(decoder) + " --serve 127.0.0.1:0 < /dev/null 2>&1");
    if (serve.output.find("cannot serve the page") != std::string::npos) return "this vestrel-decode has no server";
    return {};
}

// The events of a server-sent stream: its data lines, as long as it runs within the time.
std::vector<std::string> streamedEvents(int port) {
    const ShellRun run =
        shell("curl -sN --max-time 3 http://127.0.0.1:" + std::to_string(port) + "/events 2>/dev/null");
    std::vector<std::string> events;
    for (const std::string& line : lines(run.output)) {
        if (line.rfind("data: {\"kind\"", 0) == 0) events.push_back(line.substr(6));
    }
    return events;
}

TEST(AllOutputs, EachGetsTheSameEventsAndStandardOutputOnlyTheJson) {
    const std::string why = missing();
    if (!why.empty()) GTEST_SKIP() << "SKIPPED: " << why;
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    RadioInfoListener logger;
    const std::string page = temporaryPath("all-outputs.html");
    unlink(page.c_str());

    PipedProcess live({decoder, "--json", "--summary", "--serve", "127.0.0.1:0", "--mqtt",
                       "mqtt://127.0.0.1:" + std::to_string(broker.port()), "--n1mm", std::to_string(logger.port()),
                       "--html", page, "--station", "alpha"});
    ASSERT_TRUE(live.started()) << live.process().errors();
    int port = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string errors = live.process().errors();
            const std::size_t url = errors.find("the picture of the bus is at http://127.0.0.1:");
            if (url == std::string::npos) return false;
            port = std::stoi(errors.substr(errors.find(':', url + 40) + 1));
            return true;
        },
        10s))
        << "the server's address goes to standard error beside --json: " << live.process().errors();

    // 14.074.560 MHz, asked and answered; then the radio's transceive of USB.
    ASSERT_TRUE(live.send("FE FE 94 E0 03 FD \nFE FE E0 94 03 60 45 07 14 00 FD \n"));
    ASSERT_TRUE(live.send("FE FE 00 94 01 01 01 FD \n"));

    // N1MM's RadioInfo for the radio, as it changed.
    bool told = false;
    for (auto until = steady_clock::now() + 10s; !told && steady_clock::now() < until;) {
        const std::optional<RadioInfoPacket> packet = logger.receive(2s);
        told = packet && (*packet)["Freq"] == "1407456" && (*packet)["Mode"] == "USB";
    }
    EXPECT_TRUE(told) << "no RadioInfo of 14.074.560 MHz USB";
    // The radio's state retained on the broker.
    EXPECT_TRUE(eventually(
        [&] {
            const auto retained = broker.retained("vestrel/alpha/radio/94/#");
            const auto frequency = retained.find("vestrel/alpha/radio/94/frequency_hz");
            const auto mode = retained.find("vestrel/alpha/radio/94/mode");
            return frequency != retained.end() && frequency->second == "14074560" && mode != retained.end() &&
                   mode->second == "USB";
        },
        10s))
        << broker.log();

    // The input ends: the server serves on until a stop signal, and only then is the page written.
    live.end(0ms);
    ASSERT_TRUE(eventually([&] { return live.process().errors().find("serving the page until Ctrl+C") !=
                                        std::string::npos; },
                           10s))
        << live.process().errors();
    const std::vector<std::string> streamed = streamedEvents(port);
    live.process().signal(SIGTERM);
    const int status = live.process().wait(10s);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << live.process().errors();

    // Standard output: JSON lines only, the same events as the page's stream, in order.
    const std::vector<std::string> printed = lines(live.process().output());
    for (const std::string& line : printed) {
        EXPECT_TRUE(line.size() > 1 && line.front() == '{' && line.back() == '}') << "not JSON: " << line;
    }
    ASSERT_GE(printed.size(), 6u) << live.process().output();  // 3 frames, 2 radio events, the summary
    EXPECT_EQ(printed.back().rfind("{\"kind\":\"summary\"", 0), 0u) << printed.back();
    EXPECT_EQ(streamed, printed);
    // The page file holds the same run.
    const std::string html = contents(page);
    EXPECT_NE(html.find("operating frequency 14.074.560 MHz"), std::string::npos) << html.size() << " bytes";
    EXPECT_NE(html.find("transceive mode USB FIL1"), std::string::npos);
    unlink(page.c_str());
}

}  // namespace
