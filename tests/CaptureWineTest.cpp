// vestrel-capture.exe under Wine: the same sources with the Win32 port and a precise wall
// clock, on a COM port that Wine maps onto a pseudo-terminal, writing a capture that tshark
// reads; and the extcap answers, the same as on Linux.

#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/Tshark.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string exe = VESTREL_WINDOWS_CAPTURE_EXE;

class CaptureUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (wineProgram().empty()) GTEST_SKIP() << "SKIPPED: wine is not installed";
        if (!exists(exe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << exe;
    }
    MonitorProcess::Options underWine() {
        MonitorProcess::Options options;
        options.program = wineRun();
        return options;
    }
    PseudoTerminal terminal;
};

TEST_F(CaptureUnderWine, WritesACaptureOfAComPortThatTsharkReads) {
    PseudoTerminal line;
    const std::string link = winePrefix() + "/dosdevices/com11";
    {
        MonitorProcess first({winePrefix(), exe, "--version"}, terminal, underWine());  // makes the prefix if need be
        first.wait(3min);
    }
    unlink(link.c_str());
    ASSERT_EQ(symlink(line.path().c_str(), link.c_str()), 0) << link;

    const std::string file = temporaryPath("wine.pcapng");
    ::unlink(file.c_str());
    MonitorProcess capture({winePrefix(), exe, "19200", "11", "-w", file, "-c", "3"}, terminal, underWine());
    struct stat written{};
    for (int i = 0; i < 3000 && (stat(file.c_str(), &written) != 0 || written.st_size < 100); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);
    line.send(bytes({0xFC, 0xFC, 0xFC}));  // a jam, then a request
    std::this_thread::sleep_for(50ms);
    line.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
    std::this_thread::sleep_for(50ms);
    line.send(bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD}));
    std::this_thread::sleep_for(50ms);
    line.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x04, 0xFD}));
    const int status = capture.wait(60s);
    unlink(link.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << capture.errors();
    EXPECT_NE(capture.errors().find("3 frames captured, 1 jam"), std::string::npos) << capture.errors();

    const CaptureContents contents = readCapture(file);
    EXPECT_EQ(contents.error, "");
    ASSERT_EQ(contents.packets.size(), 4u);
    EXPECT_EQ(contents.packets[0].bytes, bytes({0xFC, 0xFC, 0xFC})) << "the events in the order they came";
    // The reads were 50 ms apart, and the clock says so.
    const double apart = static_cast<double>(contents.packets[2].nanoseconds - contents.packets[1].nanoseconds) / 1e6;
    EXPECT_GT(apart, 40);
    EXPECT_LT(apart, 500);
    if (installed("tshark")) {
        const ShellRun read = shell(tshark() + "-r '" + file + "' 2>&1");
        EXPECT_EQ(read.status, 0) << read.output;
        EXPECT_NE(read.output.find("operating frequency 14.074.000 MHz"), std::string::npos) << read.output;
        const ShellRun named = shell(tshark() + "-r '" + file + "' -c 1 -T fields -e frame.interface_name 2>/dev/null");
        EXPECT_EQ(named.output, "\\\\.\\COM11\n") << "the port as Windows names it";
    }
}

TEST_F(CaptureUnderWine, AnswersWiresharksQuestionsAsOnLinux) {
    MonitorProcess interfaces({winePrefix(), exe, "--extcap-interfaces"}, terminal, underWine());
    EXPECT_EQ(interfaces.wait(60s), 0);
    EXPECT_NE(interfaces.output().find("interface {value=civ}"), std::string::npos) << interfaces.output();
    MonitorProcess dlts({winePrefix(), exe, "--extcap-dlts", "--extcap-interface", "civ"}, terminal, underWine());
    EXPECT_EQ(dlts.wait(60s), 0);
    EXPECT_NE(dlts.output().find("dlt {number=252}"), std::string::npos) << dlts.output();
}

}  // namespace
