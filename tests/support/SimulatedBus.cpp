#include "SimulatedBus.h"

#include "MonitorProcess.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace std::chrono_literals;

std::string listingFrom(const std::string& simulator, const std::vector<std::string>& options) {
    static const std::string titleEnd = "Hit any key to quit\n";
    const std::string link = temporaryPath("line");
    PseudoTerminal simulatorTerminal, monitorTerminal;
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--link", link});
    MonitorProcess::Options running;
    running.program = simulator;
    MonitorProcess bus(arguments, simulatorTerminal, running);
    EXPECT_TRUE(waitFor(link));
    MonitorProcess vestrel({"115200", link}, monitorTerminal);
    EXPECT_TRUE(vestrel.waitForOutput(titleEnd));
    const int busStatus = bus.wait(60s);
    EXPECT_TRUE(WIFEXITED(busStatus) && WEXITSTATUS(busStatus) == 0) << bus.errors();
    EXPECT_FALSE(exists(link)) << "the link is left behind";
    monitorTerminal.send("q");
    EXPECT_TRUE(WIFEXITED(vestrel.wait()));
    const std::string output = vestrel.output();
    const std::size_t start = output.find(titleEnd) + titleEnd.size();
    return output.substr(start, output.size() - start - 1);
}
