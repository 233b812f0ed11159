// The times in a capture are the bus's: on vestrel-sim's bus at 19200 baud, whose radio answers
// 3 ms after a request's last byte, an answer comes 3 ms plus its own 11 bytes' time after the
// request. How close the capture comes to that is a figure of the machine as much as of the
// program (a read woken late, because the scheduler gave the core to someone else, is late),
// so it is measured and recorded by the benchmark (vestrel-capture-bench, bench/RESULTS.md).
// Here, what holds on any machine: the stamps never go backwards, vestrel-decode takes the
// capture's own times, and the middle of the answers is where the bus put it, within what a
// loaded machine still meets.

#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string capturer = VESTREL_CAPTURE;
const std::string decoder = VESTREL_DECODE;
const std::string simulator = VESTREL_SIM;

// The bus and the capture at real-time priority where the test may give it: on a machine
// shared with other work, a wake-up delayed by someone else's time slice is the machine's
// error, not the capture's, and the simulated radio answers late with it.
bool realTime() {
    static const bool allowed = geteuid() == 0 && ::access("/usr/bin/chrt", X_OK) == 0 &&
                                std::system("/usr/bin/chrt -f 20 true 2>/dev/null") == 0;
    return allowed;
}

MonitorProcess::Options timed(const std::string& program, std::vector<std::string>& arguments) {
    if (!realTime()) return running(program);
    arguments.insert(arguments.begin(), {"-f", "20", program});
    return running("/usr/bin/chrt");
}

const std::string readFrequency = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
constexpr std::size_t answerBytes = 11;  // FE FE E0 94 03, five BCD bytes, FD
constexpr int exchanges = 200;

TEST(CaptureTiming, StampsInOrderAndAnswerTimesFromTheBus) {
    PseudoTerminal busTerminal, captureTerminal;
    const std::string captureLink = temporaryPath("timing-capture"), controllerLink = temporaryPath("timing-controller");
    std::vector<std::string> busArguments = {"--bus", "--baud", "19200", "--link", captureLink, "--link", controllerLink};
    const MonitorProcess::Options busOptions = timed(simulator, busArguments);
    MonitorProcess bus(busArguments, busTerminal, busOptions);
    for (const std::string& link : {captureLink, controllerLink}) ASSERT_TRUE(waitFor(link)) << bus.errors();

    const std::string file = temporaryPath("timing.pcapng");
    ::unlink(file.c_str());
    std::vector<std::string> captureArguments = {"19200", captureLink, "-w", file};
    const MonitorProcess::Options captureOptions = timed(capturer, captureArguments);
    MonitorProcess capture(captureArguments, captureTerminal, captureOptions);
    struct stat written{};
    for (int i = 0; i < 500 && (stat(file.c_str(), &written) != 0 || written.st_size < 100); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(150ms);  // the bus has seen every port opened

    const Port controller(controllerLink);
    ASSERT_TRUE(controller.opened());
    for (int i = 0; i < exchanges; ++i) {
        controller.send(readFrequency);
        // Its own echo, then the answer.
        ASSERT_EQ(controller.receive(readFrequency.size() + answerBytes, 1s).size(), readFrequency.size() + answerBytes)
            << "exchange " << i << ": no answer";
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));  // requests at no fixed rhythm
    }
    std::this_thread::sleep_for(100ms);
    capture.signal(SIGTERM);
    EXPECT_EQ(capture.wait(5s), 0) << capture.errors();
    bus.signal(SIGTERM);
    bus.wait(5s);

    // Every request and its answer, in order, and no packet stamped before the one ahead of it.
    const CaptureContents contents = readCapture(file);
    ASSERT_EQ(contents.error, "");
    ASSERT_EQ(contents.packets.size(), 2u * exchanges);
    std::vector<double> captured;  // request to answer, last byte to last byte
    for (std::size_t i = 0; i < contents.packets.size(); ++i) {
        const CapturePacket& packet = contents.packets[i];
        if (i > 0) {
            ASSERT_GE(packet.nanoseconds, contents.packets[i - 1].nanoseconds) << "packet " << i;
        }
        if (i % 2 == 0) {
            ASSERT_EQ(packet.bytes, readFrequency) << "packet " << i;
        } else {
            ASSERT_EQ(packet.bytes.size(), answerBytes) << "packet " << i;
            captured.push_back(static_cast<double>(packet.nanoseconds - contents.packets[i - 1].nanoseconds) / 1e6);
        }
    }

    // vestrel-decode on the capture takes its times from it: the same answer times, to its
    // tenth of a millisecond.
    std::vector<double> decoded;
    {
        FILE* pipe = popen(("'" + decoder + "' --json --time '" + file + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[4096];
        while (fgets(line, sizeof line, pipe)) {
            const char* at = std::strstr(line, "\"answer_ms\":");
            if (at && std::strstr(line, "\"command\":\"03\"")) decoded.push_back(std::atof(at + 12));
        }
        pclose(pipe);
    }
    ASSERT_EQ(decoded.size(), captured.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_NEAR(decoded[i], captured[i], 0.051) << "answer " << i;

    // The median, not the tail, and a few milliseconds, not the 0.5 ms of a quiet machine:
    // under load a read now and then wakes late. Beside other builds on 2 cores, 21 of 200
    // and 99 of 1000 answers came more than 1 ms off at real-time priority, while the median
    // stayed within 0.1 ms (8.81 ms at a load average of 19). At normal priority the bus
    // itself answers late too (its radio's 3 ms are a timer of a loaded process): medians of
    // 9.2 to 12.2 ms were seen, so there the bound is wider. A time taken at the wrong moment (a frame stamped when the
    // quiet line lets it go, 50 ms on) is further off than either.
    const double bound = realTime() ? 3.0 : 10.0;
    const double expected = 3.0 + static_cast<double>(answerBytes) * 10 * 1000 / 19200;  // 8.73 ms
    std::vector<double> sorted = captured;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::ostringstream figures;
    figures << (realTime() ? "real-time priority; " : "normal priority; ") << "expected " << expected << " ms; capture: median " << median << " ms, least " << sorted.front()
            << " ms, most " << sorted.back() << " ms (the accuracy is vestrel-capture-bench's figure)";
    std::cout << figures.str() << "\n";
    RecordProperty("figures", figures.str());
    EXPECT_NEAR(median, expected, bound) << figures.str();
}

}  // namespace
