// vestrel-decode.exe under Wine, where N1MM+ runs: a listing through a pipe, RadioInfo to a
// listener on the Linux side, and the decoder's timers running while the pipe is silent.

#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PipedProcess.h"
#include "support/PseudoTerminal.h"
#include "support/RadioInfoPackets.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

const std::string exe = VESTREL_WINDOWS_DECODE_EXE;

TEST(RadioInfoUnderWine, SentFromAPipeAndTimersRunWhileItIsSilent) {
    if (wineProgram().empty()) GTEST_SKIP() << "SKIPPED: wine is not installed";
    if (!exists(exe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << exe;
    {
        PseudoTerminal terminal;  // makes the prefix if need be
        MonitorProcess::Options underWine;
        underWine.program = wineRun();
        MonitorProcess first({winePrefix(), exe, "--version"}, terminal, underWine);
        first.wait(3min);
    }
    RadioInfoListener logger;
    PipedProcess live({wineRun(), winePrefix(), exe, "--n1mm", "127.0.0.1:" + std::to_string(logger.port()), "--station",
                       "windows", "--json"});
    ASSERT_TRUE(live.started()) << live.process().errors();
    // vestrel.exe's lines end in CR LF.
    ASSERT_TRUE(live.send("FE FE 94 E0 03 FD \r\nFE FE E0 94 03 60 45 07 14 00 FD \r\n"));
    std::optional<RadioInfoPacket> packet = logger.receive(30s);
    ASSERT_TRUE(packet) << "no RadioInfo: " << live.process().errors();
    EXPECT_EQ(packet->wrong, "") << packet->xml;
    EXPECT_EQ((*packet)["Freq"], "1407456");
    EXPECT_EQ((*packet)["StationName"], "windows");
    EXPECT_EQ((*packet)["RadioName"], "IC-7300");
    EXPECT_EQ((*packet)["IsConnected"], "True");

    // A request left unanswered, and then silence with the pipe open: its second ends all the
    // same, because the read waits with a time-out.
    ASSERT_TRUE(live.send("FE FE 00 94 01 03 01 FD \r\nFE FE 94 E0 04 FD \r\n"));
    packet = logger.receive(10s);
    ASSERT_TRUE(packet) << "no RadioInfo for the mode";
    EXPECT_EQ((*packet)["Mode"], "CW");
    EXPECT_TRUE(live.process().waitForOutput("\"text\":\"no answer within 1 s\"", 10s)) << live.process().output();
    EXPECT_GE(std::chrono::steady_clock::now() - live.sentAt, 1s);

    const int status = live.end(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << live.process().errors();
    packet = logger.receive(10s);
    ASSERT_TRUE(packet) << "no goodbye";
    EXPECT_EQ((*packet)["IsConnected"], "False");
    EXPECT_EQ((*packet)["Mode"], "CW");
}

}  // namespace
