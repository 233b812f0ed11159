// vestrel given too few or too many arguments: its usage, and status 44.
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string usage = "Quendal Vestrel program\nVestrel baudrate comPort#\nVestrel 9600 6\n";

class WrongArgumentCount : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WrongArgumentCount, ShowsUsageAndEndsWithStatus44) {
    PseudoTerminal terminal;
    MonitorProcess vestrel(GetParam(), terminal);
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 44);
    EXPECT_EQ(vestrel.output(), usage);
    EXPECT_EQ(vestrel.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, WrongArgumentCount,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"9600"},
                                           std::vector<std::string>{"9600", "6", "7"},
                                           std::vector<std::string>{"", "", "", ""}));

}  // namespace
