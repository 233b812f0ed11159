#include "SimulatedBus.h"

#include "MonitorProcess.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

std::string temporaryPath(const std::string& name) {
    return "/tmp/vestrel-test-" + std::to_string(getpid()) + "-" + name;
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool waitFor(const std::string& path) {
    for (int i = 0; i < 400 && !exists(path); ++i) std::this_thread::sleep_for(5ms);
    return exists(path);
}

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
