// vestrel-sim with vestrel listening to it, and the demo that puts the two together.

#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string demo = VESTREL_DEMO;
const std::string buildFolder = VESTREL_BUILD_FOLDER;

MonitorProcess::Options running(const std::string& program) {
    MonitorProcess::Options options;
    options.program = program;
    return options;
}

// Processes whose command line mentions text.
int processesMentioning(const std::string& text) {
    int found = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
        std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos) ++found;
    }
    closedir(proc);
    return found;
}

const std::string titleEnd = "Hit any key to quit\n";

std::string listingFrom(const std::vector<std::string>& options) {
    return ::listingFrom(simulator, options);
}

TEST(Simulator, ReplayOfACaptureListsTheSameBytesAgain) {
    const std::string captured = listingFrom({"--baud", "115200", "--count", "60", "--session", "5"});
    ASSERT_GT(captured.size(), 600u);
    EXPECT_NE(captured.find("FD \n"), std::string::npos);
    const std::string capture = temporaryPath("capture.txt");
    std::ofstream(capture) << captured;
    EXPECT_EQ(listingFrom({"--baud", "115200", "--replay", capture}), captured);
    unlink(capture.c_str());
}

TEST(Simulator, SameSessionListsTheSame) {
    const std::vector<std::string> options{"--baud", "115200", "--count", "20", "--radio", "A2"};
    const std::string first = listingFrom(options);
    EXPECT_NE(first.find("FE FE A2 E0 "), std::string::npos);
    EXPECT_EQ(listingFrom(options), first);
}

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* says;  // on standard error, or on standard output for --help
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class SimulatorCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SimulatorCommandLine, ExplainsItself) {
    PseudoTerminal terminal;
    MonitorProcess bus(GetParam().arguments, terminal, running(simulator));
    const int status = bus.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    EXPECT_NE((bus.output() + bus.errors()).find(GetParam().says), std::string::npos)
        << bus.output() << bus.errors();
    EXPECT_EQ(bus.errors().find("simulator on"), std::string::npos) << "a line was opened";
}

std::string badListing() {
    static const std::string path = [] {
        const std::string file = temporaryPath("bad.txt");
        std::ofstream(file) << "FE FE 94 E0 03 FD \nFE FE E0 94 03 0 FD \n";
        return file;
    }();
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimulatorCommandLine,
    ::testing::Values(
        CommandCase{"Help", {"--help"}, 0, "--replay FILE"},
        CommandCase{"UnknownOption", {"--bogus", "1"}, 2, "not expected: 1 --bogus"},
        CommandCase{"MissingValue", {"--baud"}, 2, "--baud: 1 required"},
        CommandCase{"BadRadio", {"--radio", "FD"}, 2, "--radio: wants an address from 01 to DF in hex"},
        CommandCase{"BadBaud", {"--baud", "fast"}, 2, "--baud: Value fast not in range"},
        CommandCase{"ValueInOption", {"--baud=10"}, 2, "--baud: Value 10 not in range 50"},
        CommandCase{"BadListing", {"--replay", badListing()}, 1, "line 2, column 16: \"0\""},
        CommandCase{"MissingListing", {"--replay", "/nonexistent/capture"}, 1, "cannot read"},
        CommandCase{"DirectoryAsListing", {"--replay", "/tmp"}, 1, "/tmp: is a directory"},
        CommandCase{"BusWithoutPorts", {"--bus"}, 2, "--bus needs a --link for each port"},
        CommandCase{"PortsWithoutBus", {"--link", "/tmp/x1", "--link", "/tmp/x2"}, 2, "several --link need --bus"},
        CommandCase{"EchoWithoutBus", {"--no-echo"}, 2, "--no-echo needs --bus"},
        CommandCase{"TransceiveWithoutBus", {"--transceive", "off"}, 2, "--transceive needs --bus"},
        CommandCase{"BadTransceive", {"--bus", "--link", "/tmp/x1", "--transceive", "no"}, 2,
                    "--transceive: no not in {on,off}"},
        CommandCase{"ReplayOnTheBus", {"--bus", "--link", "/tmp/x1", "--replay", "/tmp/x2"}, 2,
                    "--replay cannot be used with --bus"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Simulator, EndsCleanlyOnSigtermBeforeAnyoneListens) {
    const std::string link = temporaryPath("idle-line");
    PseudoTerminal terminal;
    MonitorProcess bus({"--link", link}, terminal, running(simulator));
    ASSERT_TRUE(waitFor(link));
    bus.signal(SIGTERM);
    const int status = bus.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(exists(link));
}

struct DemoCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* shows;
};
void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

class Demo : public ::testing::TestWithParam<DemoCase> {};

TEST_P(Demo, ShowsFramesQuitsOnAKeyAndLeavesNothingBehind) {
    PseudoTerminal terminal;
    MonitorProcess::Options options = running(demo);
    setenv("VESTREL_DEMO_BIN", buildFolder.c_str(), 1);
    MonitorProcess shown(GetParam().arguments, terminal, options);
    ASSERT_TRUE(shown.waitForOutput(GetParam().shows, 10s)) << shown.output() << shown.errors();
    const std::string announced = shown.errors();  // "CI-V bus simulator on … (LINK)"
    const std::size_t open = announced.find('('), close = announced.find(')');
    ASSERT_NE(close, std::string::npos) << announced;
    const std::string link = announced.substr(open + 1, close - open - 1);
    EXPECT_TRUE(exists(link));

    terminal.send(" ");
    const int status = shown.wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(processesMentioning(link), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Demo,
    ::testing::Values(DemoCase{"Session", {}, "FE FE E0 94 03 "},
                      DemoCase{"SharedBusDecoded", {"--bus"}, " 94 IC-7300 > E0 controller: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
