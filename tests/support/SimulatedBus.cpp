#include "SimulatedBus.h"

#include "MonitorProcess.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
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

bool listingSettles(const std::function<std::string()>& listing, milliseconds within) {
    const auto end = steady_clock::now() + within;
    std::string seen = listing();
    auto since = steady_clock::now();
    while (steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        const std::string now = listing();
        if (now != seen) {
            seen = now;
            since = steady_clock::now();
        } else if (steady_clock::now() - since >= 1s && seen.size() >= 4 &&
                   seen.compare(seen.size() - 4, 4, "FD \n") == 0) {
            return true;
        }
    }
    return false;
}

Port::Port(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
}

void Port::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void Port::send(const std::string& bytes) const {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string Port::receive(std::size_t size, milliseconds within) const {
    std::string got;
    const auto end = steady_clock::now() + within;
    while (got.size() < size && steady_clock::now() < end) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 10) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - got.size()));
        if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Port::receiveUntil(const std::string& text, milliseconds within) const {
    std::string got;
    const auto end = steady_clock::now() + within;
    while (got.find(text) == std::string::npos && steady_clock::now() < end) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 1) <= 0) continue;
        char byte;  // one at a time: nothing after the text is taken
        if (::read(fd, &byte, 1) == 1) got.push_back(byte);
    }
    return got;
}

std::string Port::receiveChunk(milliseconds within) const {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(within.count())) <= 0) return {};
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
}

bool busSettles(const Port& listener, milliseconds within) {
    const auto end = steady_clock::now() + within;
    while (steady_clock::now() < end) {
        if (listener.receiveChunk(1s).empty()) return true;
    }
    return false;
}

long peakMemoryKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
    }
    return -1;
}
