// vestrel-hub.exe under Wine: the radio's port and each link a COM port that Wine maps onto a
// pseudo-terminal, each link one end of a null-modem pair (as com0com's on Windows) whose
// other end hamlib's rigctl opens; the simulated radio behind the radio's port.

#include "support/Eventually.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/NullModem.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/Tshark.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string exe = VESTREL_WINDOWS_HUB_EXE;
const std::string simulator = VESTREL_SIM;

void mapComPort(int number, const std::string& device) {
    const std::string link = winePrefix() + "/dosdevices/com" + std::to_string(number);
    unlink(link.c_str());
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0) << link;
}

std::string rigctl(const std::string& port, const std::string& commands) {
    return "timeout 120 rigctl -m 3073 -r " + port + " -s 19200 " + commands + " 2>/dev/null";
}

class HubUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (wineProgram().empty()) GTEST_SKIP() << "SKIPPED: wine is not installed";
        if (!exists(exe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << exe;
        if (!installed("rigctl")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
        {
            MonitorProcess first({winePrefix(), exe, "--version"}, terminal,
                                 underWine());  // makes the prefix if need be
            first.wait(3min);
        }
        radioLink = temporaryPath("wine-radio");
        listenLink = temporaryPath("wine-listen");
        std::vector<std::string> bus{"--bus", "--link", radioLink, "--link", listenLink};
        if (!echo()) bus.push_back("--no-echo");
        radio = std::make_unique<MonitorProcess>(bus, radioTerminal, running(simulator));
        ASSERT_TRUE(waitFor(radioLink) && waitFor(listenLink)) << radio->errors();
        mapComPort(3, radioLink);
        mapComPort(11, wsjtx.oneEnd());
        mapComPort(13, logger.oneEnd());
        record = temporaryPath("wine-hub.pcapng");
        unlink(record.c_str());
    }
    void TearDown() override {
        if (hub) hub->signal(SIGKILL), hub->wait(20s);
        if (radio) radio->signal(SIGTERM), radio->wait(5s);
        for (int number : {3, 11, 13})
            unlink((winePrefix() + "/dosdevices/com" + std::to_string(number)).c_str());
        unlink(record.c_str());
    }
    MonitorProcess::Options underWine() { return running(wineRun()); }
    // Does the radio's port echo, as a CI-V jack's wire does? A USB port does not.
    virtual bool echo() const { return false; }
    // The hub, for seconds at most (a test ends it sooner with Ctrl+C); true once it has said
    // where each port is.
    bool startHub(int seconds, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{
            winePrefix(), exe,     "19200", "3",    "--link",     "COM11",
            "--link",     "COM13", "-w",    record, "--duration", std::to_string(seconds)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        hub = std::make_unique<MonitorProcess>(arguments, terminal, underWine());
        return eventually([&] { return hub->errors().find("record in ") != std::string::npos; },
                          90s);
    }
    // Waits for the hub's end; its summary.
    std::string hubEnds() {
        const int status = hub->wait(120s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << hub->errors();
        return hub->errors();
    }

    PseudoTerminal terminal, radioTerminal;
    NullModem wsjtx, logger;
    std::unique_ptr<MonitorProcess> radio, hub;
    std::string radioLink, listenLink, record;
};

// Two programs at E0 at once, each on its null-modem pair, each reading back what it set
// while the other sets something else: every answer right, and each to its asker.
class HubUnderWineOnEachWire : public HubUnderWine, public ::testing::WithParamInterface<bool> {
protected:
    bool echo() const override { return GetParam(); }
};

TEST_P(HubUnderWineOnEachWire, TwoRigctlThroughComPortPairsEachGetTheirOwnAnswers) {
    ASSERT_TRUE(startHub(180)) << hub->errors();
    EXPECT_NE(hub->errors().find("COM11 on COM11 (\\\\.\\COM11)"), std::string::npos)
        << hub->errors();
    std::string frequencies, modes;
    for (int round = 0; round < 4; ++round) {
        frequencies += " F " + std::to_string(14100000 + round * 1000) + " f";
        modes += round % 2 ? " M USB 2400 m" : " M CW 500 m";
    }
    ShellRun second{-1, ""};
    std::thread other([&] { second = shell(rigctl(logger.otherEnd(), modes)); });
    const ShellRun first = shell(rigctl(wsjtx.otherEnd(), frequencies));
    other.join();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, "14100000\n14101000\n14102000\n14103000\n");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "CW\n500\nUSB\n2400\nCW\n500\nUSB\n2400\n");

    hub->signal(SIGINT);  // Ctrl+C, as Wine hands it to the console's handler
    const std::string summary = hubEnds();
    for (const char* name : {"COM11: ", "COM13: "}) {
        const std::size_t at = summary.find(name);
        ASSERT_NE(at, std::string::npos) << summary;
        const std::string line = summary.substr(at, summary.find('\n', at) - at);
        EXPECT_NE(line.find(", 0 without answer"), std::string::npos) << line;
        EXPECT_EQ(line.find(" 0 requests"), std::string::npos) << line;
    }
    // The decoder names each program by its COM port.
    const std::string decoder = VESTREL_DECODE;
    const ShellRun text = shell("'" + decoder + "' '" + record + "' 2>&1");
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(
        text.output.find(
            "E0 controller (COM11) > 94 IC-7300: 25 00 set selected VFO frequency 14.101.000 MHz"),
        std::string::npos)
        << text.output;
    EXPECT_NE(
        text.output.find("E0 controller (COM13) > 94 IC-7300: 26 00 set selected VFO mode USB"),
        std::string::npos)
        << text.output;
    EXPECT_EQ(text.output.find("no answer"), std::string::npos) << text.output;
}

// --lines-down on ports without modem lines (Wine's pseudo-terminals): the record says that
// there was nothing to hold down, and the hub serves as without it.
TEST_F(HubUnderWine, LinesDownOnAPortWithoutModemLinesIsNotedInTheRecord) {
    ASSERT_TRUE(startHub(180, {"--lines-down"})) << hub->errors();
    const ShellRun read = shell(rigctl(wsjtx.otherEnd(), "F 7074000 f"));
    EXPECT_EQ(read.output, "7074000\n");
    hub->signal(SIGINT);
    hubEnds();
    if (!installed("tshark")) GTEST_SKIP() << "SKIPPED: tshark is not installed";
    const ShellRun comments =
        shell(tshark() + "-r '" + record + "' -T fields -e frame.comment 2>&1");
    EXPECT_EQ(comments.status, 0) << comments.output;
    EXPECT_NE(comments.output.find("--lines-down: this port has no modem lines to hold down"),
              std::string::npos)
        << comments.output;
}

INSTANTIATE_TEST_SUITE_P(Ports, HubUnderWineOnEachWire, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CivJackWithEcho" : "UsbWithoutEcho";
                         });

// A link whose COM port is not there (no pair made, a typing error): the hub says which port
// and why, and ends at once.
TEST_F(HubUnderWine, ALinkWithoutItsComPortIsNamedInTheError) {
    unlink((winePrefix() + "/dosdevices/com17").c_str());
    hub = std::make_unique<MonitorProcess>(
        std::vector<std::string>{winePrefix(), exe, "19200", "3", "--link", "COM11", "--link",
                                 "COM17"},
        terminal, underWine());
    const int status = hub->wait(120s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << hub->errors();
    EXPECT_NE(
        hub->errors().find("vestrel-hub: cannot use \\\\.\\COM17: No such file or directory\r\n"),
        std::string::npos)
        << hub->errors();
    EXPECT_EQ(hub->errors().find("COM11 on "), std::string::npos) << hub->errors();
}

}  // namespace
