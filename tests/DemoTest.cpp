// The demo that puts vestrel-sim and vestrel together: a session, the shared bus decoded, the
// programs as a package installs them, three stations on one broker, and three programs on
// one radio through the hub.
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string demo = VESTREL_DEMO;
const std::string buildFolder = VESTREL_BUILD_FOLDER;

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

struct DemoCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* shows;
    bool installed;  // the programs found on PATH, as a package installs them, not in a build folder
};
void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

class Demo : public ::testing::TestWithParam<DemoCase> {};

TEST_P(Demo, ShowsFramesQuitsOnAKeyAndLeavesNothingBehind) {
    PseudoTerminal terminal;
    MonitorProcess::Options options = running(demo);
    const std::string path = getenv("PATH");
    const std::string installed = temporaryPath("bin");
    if (GetParam().installed) {
        mkdir(installed.c_str(), 0755);
        for (const char* program : {"vestrel", "tools/vestrel-sim/vestrel-sim", "tools/vestrel-decode/vestrel-decode",
                                    "tools/vestrel-capture/vestrel-capture", "tools/vestrel-hub/vestrel-hub"}) {
            const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
            ASSERT_EQ(symlink((buildFolder + "/" + program).c_str(), (installed + "/" + name).c_str()), 0);
        }
        unsetenv("VESTREL_DEMO_BIN");
        setenv("PATH", (installed + ":" + path).c_str(), 1);
    } else {
        setenv("VESTREL_DEMO_BIN", buildFolder.c_str(), 1);
    }
    MonitorProcess shown(GetParam().arguments, terminal, options);
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(shown.waitForOutput(GetParam().shows, 10s)) << shown.output() << shown.errors();
    if (GetParam().installed) {
        EXPECT_NE(shown.errors().find("demo: using the installed programs in " + installed), std::string::npos)
            << shown.errors();
    }
    const std::string announced = shown.errors();  // "… CI-V bus simulator on … (LINK)"
    const std::size_t open = announced.find('(', announced.find("simulator on")), close = announced.find(')', open);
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
    ::testing::Values(DemoCase{"Session", {}, "FE FE E0 94 03 ", false},
                      DemoCase{"SharedBusDecoded", {"--bus"}, " 94 IC-7300 > E0 controller: ", false},
                      DemoCase{"InstalledPrograms", {"--bus"}, " 94 IC-7300 > E0 controller: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Three stations on one broker, as the demo shows them: each station's status and its radio's
// frequency as rigctl set it, and Ctrl+C ends the broker, the buses, the controllers and the
// publishers, and takes their folder with them.
TEST(DemoStations, PublishToOneBrokerUntilCtrlCEndsThemAll) {
    if (!installed("mosquitto_sub") || (!installed("mosquitto") && !exists("/usr/sbin/mosquitto"))) {
        GTEST_SKIP() << "SKIPPED: mosquitto and mosquitto-clients are not installed";
    }
    if (!installed("rigctl")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
    const ShellRun mqtt = shell(std::string(VESTREL_DECODE) + " --mqtt mqtt://127.0.0.1:1 </dev/null 2>&1");
    if (mqtt.output.find("has no MQTT") != std::string::npos) GTEST_SKIP() << "SKIPPED: " << mqtt.output;

    PseudoTerminal terminal;
    setenv("VESTREL_DEMO_BIN", buildFolder.c_str(), 1);
    MonitorProcess shown({"--station"}, terminal, running(demo));
    for (const char* line : {"vestrel/alpha/status online\n", "vestrel/bravo/status online\n",
                             "vestrel/charlie/status online\n", "vestrel/alpha/radio/94/frequency_hz 14074000\n",
                             "vestrel/bravo/radio/94/frequency_hz 7074000\n",
                             "vestrel/charlie/radio/94/frequency_hz 21074000\n"}) {
        EXPECT_TRUE(shown.waitForOutput(line, 30s)) << line << " in\n" << shown.output() << shown.errors();
    }
    const std::string announced = shown.errors();  // "… Broker on 127.0.0.1:PORT (FOLDER); ..."
    const std::size_t open = announced.find('(', announced.find("Broker on")), close = announced.find(')', open);
    ASSERT_NE(close, std::string::npos) << announced;
    const std::string folder = announced.substr(open + 1, close - open - 1);
    EXPECT_TRUE(exists(folder + "/alpha-publisher"));

    terminal.send("\x03");
    const int status = shown.wait(30s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(processesMentioning(folder), 0);
}

// One radio and three programs on it through the hub, as the demo shows them: each program's
// requests and the radio's answers to it, named after the program as they go; Ctrl+C ends the
// hub (its summary per program), the radio and the programs, and takes their folder with them.
TEST(DemoHub, DecodesEachProgramsExchangesUntilCtrlCEndsThemAll) {
    if (!installed("rigctl")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
    PseudoTerminal terminal;
    setenv("VESTREL_DEMO_BIN", buildFolder.c_str(), 1);
    MonitorProcess shown({"--hub"}, terminal, running(demo));
    for (const std::string program : {"wsjtx", "logger", "poller"}) {
        for (const std::string& line : {"E0 controller (" + program + ") > 94 IC-7300: ",
                                        "94 IC-7300 > E0 controller (" + program + "): "}) {
            EXPECT_TRUE(shown.waitForOutput(line, 30s)) << line << " in\n" << shown.output() << shown.errors();
        }
    }
    // What each program asks for: the poller the S-meter, wsjtx its bands, the logger CW.
    for (const char* asked : {"E0 controller (poller) > 94 IC-7300: 15 02 read S-meter",
                              "E0 controller (wsjtx) > 94 IC-7300: 25 00 set selected VFO frequency 14.074.000 MHz",
                              "E0 controller (wsjtx) > 94 IC-7300: 25 00 set selected VFO frequency 7.074.000 MHz",
                              "E0 controller (logger) > 94 IC-7300: 26 00 set selected VFO mode CW"}) {
        EXPECT_TRUE(shown.waitForOutput(asked, 30s)) << asked << " in\n" << shown.output();
    }
    const std::string announced = shown.errors();  // "… Radio and hub in FOLDER (FOLDER/radio); ..."
    const std::size_t open = announced.find("Radio and hub in ");
    ASSERT_NE(open, std::string::npos) << announced;
    const std::size_t from = open + std::string("Radio and hub in ").size();
    const std::string folder = announced.substr(from, announced.find(' ', from) - from);
    EXPECT_TRUE(exists(folder + "/poller"));

    terminal.send("\x03");
    const int status = shown.wait(30s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* program : {"wsjtx: ", "logger: ", "poller: "}) {
        EXPECT_NE(shown.errors().find(program), std::string::npos) << "no summary of " << program << shown.errors();
    }
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(processesMentioning(folder), 0);
}

}  // namespace
