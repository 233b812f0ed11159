// vestrel-sim with vestrel listening to it.

#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::chrono;

namespace {

const std::string simulator = VESTREL_SIM;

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
        CommandCase{"Version", {"--version"}, 0, "vestrel-sim 1.0.0\n"},
        CommandCase{"HelpOnTheSessionWithTheBus", {"--help"}, 0, "with --bus no default"},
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

// A link left by a simulator killed with SIGKILL names a pseudo-terminal that is gone, or one
// that has since been given to another program (numbers are used again at once): the next run
// replaces it. Anything else at the path is someone else's and is refused.
struct LinkCase {
    const char* name;
    std::string target;  // what the path is a symbolic link to; "file", "folder": one of those
    bool replaced;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class SimulatorLink : public ::testing::TestWithParam<LinkCase> {};

// Waits until the simulator says it is on its line, with its link: "(LINK)".
bool announced(MonitorProcess& sim, const std::string& link) {
    const auto deadline = steady_clock::now() + 10s;
    while (sim.errors().find("(" + link + ")") == std::string::npos) {
        if (steady_clock::now() > deadline || sim.wait(0ms) != -1) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string linkTarget(const std::string& link) {
    char buffer[256] = {};
    return readlink(link.c_str(), buffer, sizeof buffer - 1) > 0 ? buffer : "";
}

TEST_P(SimulatorLink, ReplacesOnlyAStaleLinkOfItsOwn) {
    const LinkCase& given = GetParam();
    PseudoTerminal inUse;  // a pseudo-terminal that another program holds
    const std::string target = given.target == "in use" ? inUse.path() : given.target;
    const std::string link = temporaryPath(std::string("old-link-") + given.name);
    unlink(link.c_str());
    rmdir(link.c_str());
    if (target == "file") {
        std::ofstream(link) << "someone's file\n";
    } else if (target == "folder") {
        ASSERT_EQ(mkdir(link.c_str(), 0700), 0);
    } else {
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    struct Removed {
        std::string path;
        ~Removed() {
            unlink(path.c_str());
            rmdir(path.c_str());
        }
    } afterwards{link};
    PseudoTerminal terminal;
    MonitorProcess sim({"--link", link}, terminal, running(simulator));
    if (given.replaced) {
        ASSERT_TRUE(announced(sim, link)) << sim.errors();
        const std::string now = linkTarget(link);
        EXPECT_NE(now, target);
        EXPECT_TRUE(exists(now)) << now << " is not the new line";
        if (given.target == "in use") {  // the other program's pseudo-terminal is untouched
            EXPECT_EQ(::write(inUse.slave(), "x", 1), 1);
            EXPECT_EQ(inUse.receive(1s), "x");
        }
        sim.signal(SIGTERM);
        const int status = sim.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(exists(link));
    } else {
        const int status = sim.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(sim.errors().find("link " + link + ": File exists"), std::string::npos) << sim.errors();
        EXPECT_TRUE(exists(link)) << "someone else's link was removed";
        if (target != "file" && target != "folder") {
            EXPECT_EQ(linkTarget(link), target);
        }
    }
    std::vector<std::string> left;  // nothing made beside the link stays
    DIR* folder = opendir("/tmp");
    while (dirent* entry = readdir(folder)) {
        const std::string name = std::string("/tmp/") + entry->d_name;
        if (name != link && name.compare(0, link.size(), link) == 0) left.push_back(name);
    }
    closedir(folder);
    EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SimulatorLink,
    ::testing::Values(LinkCase{"ToAGonePseudoTerminal", "/dev/pts/987654", true},
                      LinkCase{"ToAPseudoTerminalInUse", "in use", true},
                      LinkCase{"ToAMissingFile", "/tmp/vestrel-test-no-such-file", false},
                      LinkCase{"ToANameLikeAPseudoTerminal", "/dev/pts/12x", false},
                      LinkCase{"ToTheFolderOfPseudoTerminals", "/dev/pts/", false},
                      LinkCase{"APlainFile", "file", false},
                      LinkCase{"AFolder", "folder", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second simulator on the same link takes it over (the first one's line looks like a stale
// link's); the first one's end then leaves the second one's link alone.
TEST(Simulator, LinkTakenOverIsLeftToItsNewOwner) {
    const std::string link = temporaryPath("taken-over");
    PseudoTerminal firstTerminal, secondTerminal;
    MonitorProcess first({"--link", link}, firstTerminal, running(simulator));
    ASSERT_TRUE(announced(first, link)) << first.errors();
    const std::string firstLine = linkTarget(link);
    MonitorProcess second({"--link", link}, secondTerminal, running(simulator));
    ASSERT_TRUE(announced(second, link)) << second.errors();
    const std::string secondLine = linkTarget(link);
    EXPECT_NE(secondLine, firstLine);
    first.signal(SIGTERM);
    EXPECT_TRUE(WIFEXITED(first.wait()));
    EXPECT_EQ(linkTarget(link), secondLine);
    second.signal(SIGTERM);
    EXPECT_TRUE(WIFEXITED(second.wait()));
    EXPECT_FALSE(exists(link));
}

// A replay from a pipe that never ends is played as it comes, in bounded memory.
TEST(Simulator, ReplayOfEndlessInputIsPlayedAsItComesInBoundedMemory) {
    const std::string fifo = temporaryPath("endless.fifo"), link = temporaryPath("replayed");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // until the simulator opens it
        if (fd < 0) return;
        fcntl(fd, F_SETFL, O_NONBLOCK);
        std::string lines;
        for (int i = 0; i < 4096; ++i) lines += "FE FE 94 E0 03 FD \n";
        std::size_t at = 0;  // a line cut short by a full pipe goes on where it stopped
        while (writing) {
            pollfd room{fd, POLLOUT, 0};
            if (poll(&room, 1, 10) <= 0 || !(room.revents & POLLOUT)) continue;
            const ssize_t written = ::write(fd, lines.data() + at, lines.size() - at);
            if (written < 0) break;
            at = (at + static_cast<std::size_t>(written)) % lines.size();
        }
        ::close(fd);
    });
    PseudoTerminal terminal;
    MonitorProcess sim({"--baud", "115200", "--replay", fifo, "--link", link}, terminal, running(simulator));
    const bool linked = waitFor(link);
    std::string heard;
    long peak = -1;
    if (linked) {
        Port reader(link);
        heard = reader.receive(1 << 20, 2s);
        peak = peakMemoryKiB(sim.pid());
    }
    writing = false;
    sim.signal(SIGTERM);
    const int status = sim.wait();
    if (!linked) {  // never started: it reads the whole input first
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    writer.join();
    unlink(fifo.c_str());
    ASSERT_TRUE(linked) << "the line was never opened while the input went on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << sim.errors();
    EXPECT_GT(heard.size(), 4000u) << "2 s at 115200 baud carry 23 kB";
    EXPECT_EQ(heard.substr(0, 12), bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD, 0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 48 * 1024) << "KiB at its peak";
}

// A stopped simulator (SIGSTOP, or a machine too loaded to run it) goes on at the line rate
// afterwards: the time it lost is not made up in a burst.
TEST(Simulator, AfterAStallTheSessionGoesOnAtTheLineRateWithoutABurst) {
    const std::string link = temporaryPath("stalled");
    PseudoTerminal terminal;
    MonitorProcess sim({"--baud", "9600", "--link", link}, terminal, running(simulator));
    ASSERT_TRUE(waitFor(link));
    Port reader(link);
    EXPECT_GT(reader.receive(1 << 12, 500ms).size(), 50u);
    sim.signal(SIGSTOP);
    reader.receive(1 << 12, 100ms);  // what was on its way
    std::this_thread::sleep_for(1s);
    const auto continued = steady_clock::now();
    sim.signal(SIGCONT);
    const std::size_t burst = reader.receive(1 << 12, 100ms).size();
    // The time this test took to read counts, as it may be more than 100 ms on a loaded machine.
    const double ms = duration<double, std::milli>(steady_clock::now() - continued).count();
    EXPECT_LT(burst, 0.96 * ms + 24) << "bytes in " << ms << " ms: 100 ms at 9600 baud carry 96 bytes, "
                                        "and the session pauses";
    reader.close();
    const int status = sim.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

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

}  // namespace
