// vestrel-sim --bus end to end: ports that programs open as serial lines, the wire's pacing,
// echo and collisions, the radio's answers, and real CI-V programs on it: hamlib's rigctl and
// rigctld, with Vestrel listening on another port.

#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string decoder = VESTREL_DECODE;

// A program's end of a bus port: the link opened as a serial line, raw.
class Port {
public:
    explicit Port(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios raw{};
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    ~Port() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool opened() const { return fd >= 0; }
    void send(const std::string& bytes) const { EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // What arrives until size bytes have come or the time is up.
    std::string receive(std::size_t size, milliseconds within) const {
        std::string got;
        const auto end = steady_clock::now() + within;
        while (got.size() < size && steady_clock::now() < end) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 10) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd = -1;
};

class SharedBus : public ::testing::Test {
protected:
    void start(std::vector<std::string> options, int ports = 3) {
        options.insert(options.begin(), "--bus");
        for (int i = 0; i < ports; ++i) {
            links.push_back(temporaryPath("bus-" + std::to_string(i)));
            options.insert(options.end(), {"--link", links.back()});
        }
        MonitorProcess::Options running;
        running.program = simulator;
        bus = std::make_unique<MonitorProcess>(options, busTerminal, running);
        for (const std::string& link : links) ASSERT_TRUE(waitFor(link)) << bus->errors();
    }
    void TearDown() override {
        if (bus) {
            bus->signal(SIGTERM);
            const int status = bus->wait(5s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            for (const std::string& link : links) EXPECT_FALSE(exists(link)) << link << " is left behind";
        }
    }

    PseudoTerminal busTerminal;
    std::unique_ptr<MonitorProcess> bus;
    std::vector<std::string> links;
};

// A frame for nobody on the bus, so that the radio stays quiet.
const std::string forNobody = bytes({0xFE, 0xFE, 0x98, 0xE0, 0x03, 0xFD});

TEST_F(SharedBus, EveryPortHearsEveryByteItsSenderTooAtTheBusRate) {
    start({"--baud", "9600"});
    Port a(links[0]), b(links[1]), c(links[2]);
    std::this_thread::sleep_for(150ms);  // the bus has seen the ports opened
    const auto sent = steady_clock::now();
    a.send(forNobody);
    EXPECT_EQ(b.receive(6, 2s), forNobody);
    const double ms = duration<double, std::milli>(steady_clock::now() - sent).count();
    EXPECT_GE(ms, 6 * 1.0417 - 0.5) << "faster than 9600 baud";
    EXPECT_EQ(c.receive(6, 2s), forNobody);
    EXPECT_EQ(a.receive(6, 2s), forNobody) << "the one-wire bus echoes";
    EXPECT_EQ(a.receive(1, 200ms), "") << "the radio answered a frame for someone else";
}

TEST_F(SharedBus, WithoutEchoTheSenderHearsNothingOfItsOwn) {
    start({"--no-echo"}, 2);
    Port a(links[0]), b(links[1]);
    std::this_thread::sleep_for(150ms);
    a.send(forNobody);
    EXPECT_EQ(b.receive(6, 2s), forNobody);
    EXPECT_EQ(a.receive(1, 200ms), "");
}

TEST_F(SharedBus, TheRadioAnswersWhatIsAddressedToIt) {
    start({"--radio", "A2", "--baud", "115200"}, 2);
    Port a(links[0]), b(links[1]);
    std::this_thread::sleep_for(150ms);
    const std::string request = bytes({0xFE, 0xFE, 0xA2, 0xE0, 0x19, 0x00, 0xFD});
    a.send(request);
    const std::string answer = bytes({0xFE, 0xFE, 0xE0, 0xA2, 0x19, 0x00, 0xA2, 0xFD});
    EXPECT_EQ(b.receive(request.size() + answer.size(), 2s), request + answer);
}

// Two senders at once: the wire carries the AND of their bytes, aligned or a byte apart as
// their writes fell into byte times, and the radio answers nothing but the jammer.
TEST_F(SharedBus, OverlappingFramesCollideAndTheRadioJams) {
    start({"--baud", "9600"});
    Port a(links[0]), b(links[1]), c(links[2]);
    std::this_thread::sleep_for(150ms);
    const std::string first = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    const std::string second = bytes({0xFE, 0xFE, 0x94, 0xE1, 0x03, 0xFD});
    a.send(first);
    b.send(second);
    const std::string heard = c.receive(first.size() + 3 + 1, 1s);
    const auto anded = [&](std::size_t shiftFirst, std::size_t shiftSecond) {
        std::string wire;
        for (std::size_t i = 0; i < std::max(first.size() + shiftFirst, second.size() + shiftSecond); ++i) {
            unsigned byte = 0xFF;
            if (i >= shiftFirst && i - shiftFirst < first.size()) byte &= static_cast<unsigned char>(first[i - shiftFirst]);
            if (i >= shiftSecond && i - shiftSecond < second.size()) byte &= static_cast<unsigned char>(second[i - shiftSecond]);
            wire.push_back(static_cast<char>(byte));
        }
        return wire + "\xFC\xFC\xFC";
    };
    EXPECT_TRUE(heard == anded(0, 0) || heard == anded(0, 1) || heard == anded(1, 0)) << testing::PrintToString(heard);
    EXPECT_EQ(c.receive(1, 200ms), "") << "the radio answered a garbled frame";
}

TEST_F(SharedBus, APortThatNobodyHasOpenLosesWhatItWouldHaveHeard) {
    start({"--baud", "115200"});
    Port a(links[0]), b(links[1]);
    std::this_thread::sleep_for(150ms);
    a.send(forNobody);
    EXPECT_EQ(b.receive(6, 2s), forNobody);
    Port c(links[2]);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(c.receive(1, 100ms), "") << "old bytes for an unplugged port";
    const std::string next = bytes({0xFE, 0xFE, 0x98, 0xE0, 0x04, 0xFD});
    a.send(next);
    EXPECT_EQ(c.receive(6, 2s), next);
}

TEST_F(SharedBus, EndsAfterTheFramesCountedWithTheSessionControllerPolling) {
    start({"--session", "4", "--count", "6", "--baud", "115200"}, 1);
    Port listener(links[0]);
    const std::string heard = listener.receive(1 << 16, 4s);  // the bus ends within that
    const int status = bus->wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(heard.find(bytes({0xFE, 0xFE, 0xE0, 0x94})), std::string::npos) << "the radio answered the controller";
    for (const std::string& link : links) EXPECT_FALSE(exists(link));
    bus.reset();
}

// rigctl and rigctld, hamlib's own tools, as a user runs them against an IC-7300 (model 3073).
std::string rigctl(const std::string& port, const std::string& commands) {
    return "timeout 60 rigctl -m 3073 -r " + port + " -s 19200 " + commands + " 2>/dev/null";
}

class WithHamlib : public SharedBus {
protected:
    void SetUp() override {
        if (!installed("rigctl") || !installed("rigctld")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
    }
};

TEST_F(WithHamlib, RigctlSetsAndReadsBackAndVestrelListsEveryFrameOnce) {
    start({});
    PseudoTerminal userTerminal;
    MonitorProcess vestrel({"19200", links[2]}, userTerminal);
    ASSERT_TRUE(vestrel.waitForOutput("Hit any key to quit\n"));
    std::this_thread::sleep_for(150ms);  // the bus has seen Vestrel's port opened
    const ShellRun run = shell(rigctl(links[0], "F 14250000 f M CW 500 m T 1 t T 0 t V VFOB F 7100000 f V VFOA f S 1 VFOB s"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "14250000\nCW\n500\n1\n0\n7100000\n14250000\n1\nVFOB\n");
    std::this_thread::sleep_for(100ms);
    userTerminal.send("q");
    ASSERT_EQ(vestrel.wait(), 0);

    // Vestrel's listing, decoded: every frame whole and once, each request answered.
    const std::string capture = temporaryPath("rigctl.txt");
    FILE* file = std::fopen(capture.c_str(), "w");
    std::fputs(vestrel.output().c_str(), file);
    std::fclose(file);
    const ShellRun decoded = shell("'" + decoder + "' --json --summary '" + capture + "'");
    EXPECT_EQ(decoded.status, 0);
    for (std::size_t at = decoded.output.find("\"warnings\""); at != std::string::npos;
         at = decoded.output.find("\"warnings\"", at + 1)) {
        ADD_FAILURE() << decoded.output.substr(decoded.output.rfind('\n', at) + 1, 400);
    }
    EXPECT_EQ(decoded.output.find("{\"kind\":\"noise\""), std::string::npos) << decoded.output;
    EXPECT_NE(decoded.output.find("\"meaning\":\"selected VFO frequency 14.250.000 MHz\""), std::string::npos);
    EXPECT_NE(decoded.output.find("\"meaning\":\"PTT on (transmit)\",\"role\":\"request\",\"ptt\":true"), std::string::npos);
    EXPECT_NE(decoded.output.find("\"unanswered\":{},\"unasked\":{}"), std::string::npos) << decoded.output;
    std::string previous;
    for (std::size_t at = 0, end; (end = decoded.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = decoded.output.substr(at, end - at);
        if (line.find("\"role\":\"request\"") != std::string::npos) {
            EXPECT_NE(line, previous) << "a frame listed twice";
        }
        previous = line;
    }
    std::remove(capture.c_str());
}

// Two programs at E0 on one bus hear each other's answers, as on a real one, and misread some:
// neither may hang, and the bus serves normally afterwards.
TEST_F(WithHamlib, TwoRigctlAtOnceNeitherHangsAndTheBusServesAfterwards) {
    start({});
    PseudoTerminal userTerminal;
    const std::string capture = temporaryPath("two-rigctl.txt");
    MonitorProcess::Options toFile;
    FILE* file = std::fopen(capture.c_str(), "w");
    std::fclose(file);
    toFile.outputFile = capture.c_str();
    MonitorProcess vestrel({"19200", links[2]}, userTerminal, toFile);
    std::this_thread::sleep_for(300ms);
    const std::string commands = "F 14100000 f M USB 2400 f m f";
    ShellRun second{-1, ""};
    std::thread other([&] { second = shell(rigctl(links[1], commands)); });
    const ShellRun first = shell(rigctl(links[0], commands));
    other.join();
    EXPECT_NE(first.status, 124) << "rigctl hung";
    EXPECT_NE(second.status, 124) << "rigctl hung";
    const ShellRun after = shell(rigctl(links[0], "F 14074000 f"));
    EXPECT_EQ(after.output, "14074000\n");
    userTerminal.send("q");
    EXPECT_EQ(vestrel.wait(), 0);

    // What the decoder makes of it: collisions, and answers that E0 had given up on.
    const ShellRun decoded = shell("'" + decoder + "' --json --summary '" + capture + "'");
    const std::string summary = decoded.output.substr(decoded.output.rfind("{\"kind\":\"summary\""));
    EXPECT_TRUE(summary.find("\"jams\":0,") == std::string::npos ||
                summary.find("\"unasked\":{}") == std::string::npos)
        << summary;
    std::remove(capture.c_str());
}

TEST_F(WithHamlib, RigctldServesANetworkClient) {
    start({});
    const int port = 45000 + getpid() % 5000;
    PseudoTerminal daemonTerminal;
    MonitorProcess::Options running;
    running.program = "/usr/bin/rigctld";
    MonitorProcess daemon({"-m", "3073", "-r", links[0], "-s", "19200", "-t", std::to_string(port)}, daemonTerminal, running);
    ShellRun client{-1, ""};
    for (int i = 0; i < 50 && client.output != "21074000\nUSB\n2400\n"; ++i) {
        std::this_thread::sleep_for(100ms);
        client = shell("timeout 20 rigctl -m 2 -r localhost:" + std::to_string(port) + " F 21074000 M USB 2400 f m 2>/dev/null");
    }
    EXPECT_EQ(client.output, "21074000\nUSB\n2400\n");
    daemon.signal(SIGTERM);
}

}  // namespace
