// The vestrel binary as its users meet it: a pseudo-terminal as the serial line, another as
// the controlling terminal on which keys are pressed.

#include "support/Eventually.h"
#include "support/HeldPort.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string readFrequency = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});

std::string titles(const std::string& port, const std::string& rate) {
    return "Quendal Vestrel program August 2015\nOpened " + port + " at " + rate +
           "\nHit any key to quit\n";
}

// Written out independently of the program's own table.
std::string expectedListing(const std::string& data) {
    std::string text;
    for (unsigned char byte : data) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
        if (byte == 0xFD) text += '\n';
    }
    return text;
}

std::string describe(const termios& t) {
    char text[128];
    std::snprintf(text, sizeof text, "i=%x o=%x c=%x l=%x", t.c_iflag, t.c_oflag, t.c_cflag,
                  t.c_lflag);
    return text + std::string(reinterpret_cast<const char*>(t.c_cc), NCCS);
}

// The modes of the user's terminal, as the shell would find them.
std::string modes(const PseudoTerminal& terminal) {
    termios t{};
    tcgetattr(terminal.slave(), &t);
    return describe(t);
}

class Monitor : public ::testing::Test {
protected:
    PseudoTerminal line;
    PseudoTerminal terminal;
    const std::string initialModes = modes(terminal);
    const std::string title = titles(line.path(), "19200");

    void pressKey(const std::string& key = "q") { terminal.send(key); }
    std::string echoed() { return terminal.receive(100ms); }
};

TEST_F(Monitor, ListsFramesExactlyWhateverTheReadsAndQuitsOnAKey) {
    MonitorProcess vestrel({"19200", line.path()}, terminal);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    line.send(readFrequency);
    ASSERT_TRUE(vestrel.waitForOutput("FD \n"));
    for (char byte : readFrequency) {  // one byte a read
        line.send(std::string(1, byte));
        std::this_thread::sleep_for(15ms);
    }
    line.send(bytes({0x00, 0x0A}));
    ASSERT_TRUE(vestrel.waitForOutput("00 0A "));
    pressKey();
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vestrel.output(), title + "FE FE 94 E0 03 FD \nFE FE 94 E0 03 FD \n00 0A \n");
}

TEST_F(Monitor, KeyTakenWithoutEchoAndTerminalRestored) {
    MonitorProcess vestrel({"19200", line.path()}, terminal);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    EXPECT_NE(modes(terminal), initialModes);  // single keys, no echo, while it runs
    pressKey("\x1b[A");                        // an arrow key: three bytes
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vestrel.output(), title + "\n");
    EXPECT_EQ(echoed(), "");
    EXPECT_EQ(modes(terminal), initialModes);
    pollfd pending{terminal.slave(), POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "part of the key was left for the shell";
}

TEST_F(Monitor, KeyRightAfterAFrameEndsWithAnEmptyLine) {
    MonitorProcess vestrel({"19200", line.path()}, terminal);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    line.send(readFrequency);
    ASSERT_TRUE(vestrel.waitForOutput("FD \n"));
    pressKey();
    EXPECT_TRUE(WIFEXITED(vestrel.wait()));
    EXPECT_EQ(vestrel.output(), title + expectedListing(readFrequency) + "\n");
}

TEST_F(Monitor, RateIsShownUnsignedAndSetUnchanged) {
    MonitorProcess vestrel({"-1", line.path()}, terminal);
    EXPECT_TRUE(vestrel.waitForOutput(titles(line.path(), "4294967295")));
    pressKey();
    EXPECT_TRUE(WIFEXITED(vestrel.wait()));
}

struct FailureCase {
    const char* name;
    const char* rate;
    std::string port;  // empty: the line's pseudo-terminal
    const char* message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PortFailure : public Monitor, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PortFailure, IsReportedAsAMessageLineWithStatus0) {
    const std::string port = GetParam().port.empty() ? line.path() : GetParam().port;
    MonitorProcess vestrel({GetParam().rate, port}, terminal);
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vestrel.output(), std::string("Message: ") + GetParam().message + "\n");
    EXPECT_EQ(modes(terminal), initialModes);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PortFailure,
    ::testing::Values(
        FailureCase{"NoSuchDevice", "9600", "vestrel-no-such-port", "ERROR: Could not open com port"},
        FailureCase{"NotASerialLine", "9600", "/dev/null", "ERROR: Could not set com port time-outs"},
        FailureCase{"RateZero", "abc", "", "ERROR: Could not set com port parameters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitor, EmptyPortArgumentNamesNoDevice) {
    MonitorProcess vestrel({"9600", ""}, terminal);
    EXPECT_TRUE(WIFEXITED(vestrel.wait()));
    EXPECT_EQ(vestrel.output(), "Message: ERROR: Could not open com port\n");
}

TEST_F(Monitor, SecondMonitorOnTheSamePortIsRefusedAndTheFirstGoesOn) {
    MonitorProcess first({"19200", line.path()}, terminal);
    ASSERT_TRUE(first.waitForOutput(title));
    PseudoTerminal otherTerminal;
    MonitorProcess second({"19200", line.path()}, otherTerminal);
    EXPECT_TRUE(WIFEXITED(second.wait()));
    EXPECT_EQ(second.output(), "Message: ERROR: Could not open com port\n");
    line.send(readFrequency);
    EXPECT_TRUE(first.waitForOutput(title + expectedListing(readFrequency)));
    pressKey();
    EXPECT_TRUE(WIFEXITED(first.wait()));
}

struct SignalCase {
    const char* name;
    int signalNumber;
    const char* typed;  // sent as keys on the terminal instead of by kill
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndedBySignal : public Monitor, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndedBySignal, RestoresTheTerminalAndKeepsWhatWasListed) {
    MonitorProcess vestrel({"19200", line.path()}, terminal);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    line.send(readFrequency);
    ASSERT_TRUE(vestrel.waitForOutput("FD \n"));
    if (GetParam().typed != nullptr) {
        terminal.send(GetParam().typed);
    } else {
        vestrel.signal(GetParam().signalNumber);
    }
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam().signalNumber);
    EXPECT_EQ(modes(terminal), initialModes);
    EXPECT_EQ(vestrel.output(), title + expectedListing(readFrequency));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, "\x03"},
                                           SignalCase{"CtrlBackslash", SIGQUIT, "\x1c"},
                                           SignalCase{"Term", SIGTERM, nullptr},
                                           SignalCase{"HangUp", SIGHUP, nullptr},
                                           SignalCase{"Pipe", SIGPIPE, nullptr},
                                           SignalCase{"Abort", SIGABRT, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exclusive use as an ordinary user meets it (root passes the kernel's exclusive mode): while
// a monitor runs, a program that opens the port without a lock is kept out as well as a second
// monitor; once it has ended, by whatever way, the next monitor opens the port. The exclusive
// mode stays on a pseudo-terminal (or a serial device that another program holds) after the
// program that set it has gone, unless the program takes it off.
struct WayOut {
    const char* name;
    int signalNumber;  // 0: ended by a key
    const char* typed;  // the key, or what is typed on the terminal to send the signal
    bool underTimeout = false;   // run by timeout(1), which ends it with SIGTERM
    bool withoutTerminal = false;
};
void PrintTo(const WayOut& c, std::ostream* os) { *os << c.name; }

class ExclusiveUse : public Monitor, public ::testing::WithParamInterface<WayOut> {
protected:
    void SetUp() override { lendToUnprivilegedUser(line); }
    MonitorProcess::Options asUser() {
        MonitorProcess::Options options;
        options.unprivileged = true;
        return options;
    }
};

TEST_P(ExclusiveUse, EveryWayOutLeavesThePortToTheNextMonitor) {
    const WayOut& way = GetParam();
    MonitorProcess::Options options = asUser();
    options.withoutTerminal = way.withoutTerminal;
    std::vector<std::string> arguments{"19200", line.path()};
    if (way.underTimeout) {
        options.program = "/usr/bin/timeout";
        arguments.insert(arguments.begin(), {"5", MonitorProcess::binary()});
    }
    MonitorProcess first(arguments, terminal, options);
    ASSERT_TRUE(first.waitForOutput("Hit any key to quit\n")) << first.output();
    line.send(readFrequency);
    ASSERT_TRUE(first.waitForOutput("FD \n"));
    if (!way.underTimeout) {  // which would not wait for this on a loaded machine
        EXPECT_EQ(unprivilegedOpenError(line.path()), EBUSY) << "a plain open was let in";
        PseudoTerminal otherTerminal;
        MonitorProcess second({"19200", line.path()}, otherTerminal, asUser());
        EXPECT_TRUE(WIFEXITED(second.wait()));
        EXPECT_EQ(second.output(), "Message: ERROR: Could not open com port\n");
    }

    if (way.typed != nullptr) {
        terminal.send(way.typed);
    } else if (!way.underTimeout) {
        first.signal(way.signalNumber);
    }
    const int status = first.wait(30s);
    ASSERT_NE(status, -1) << "still running";
    if (way.underTimeout) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << status;
    } else if (way.signalNumber != 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signalNumber) << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    EXPECT_EQ(unprivilegedOpenError(line.path()), 0) << "the port was left in exclusive use";
    PseudoTerminal nextTerminal;
    MonitorProcess next({"19200", line.path()}, nextTerminal, asUser());
    EXPECT_TRUE(next.waitForOutput("Hit any key to quit\n")) << next.output();
    nextTerminal.send("q");
    EXPECT_TRUE(WIFEXITED(next.wait()));
    EXPECT_EQ(next.output(), title + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, ExclusiveUse,
    ::testing::Values(WayOut{"Key", 0, "q"},
                      WayOut{"CtrlC", SIGINT, "\x03"},
                      WayOut{"CtrlBackslash", SIGQUIT, "\x1c"},
                      WayOut{"Term", SIGTERM, nullptr},
                      WayOut{"HangUp", SIGHUP, nullptr},
                      WayOut{"Pipe", SIGPIPE, nullptr},
                      WayOut{"Abort", SIGABRT, nullptr},
                      WayOut{"User1", SIGUSR1, nullptr},
                      WayOut{"Alarm", SIGALRM, nullptr},
                      WayOut{"CpuLimit", SIGXCPU, nullptr},
                      WayOut{"Timeout", SIGTERM, nullptr, true},
                      WayOut{"TermWithoutATerminal", SIGTERM, nullptr, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that has the port open without a lock or the exclusive mode (a logger, rigctld)
// keeps the monitor out, as Windows keeps it out of a port in use: the two would share the
// incoming bytes between them. Once that program has gone, the monitor opens the port.
TEST_F(Monitor, APortThatAnotherProgramHasOpenIsRefused) {
    lendToUnprivilegedUser(line);
    MonitorProcess::Options asUser;
    asUser.unprivileged = true;
    {
        HeldPort logger(line.path(), "rigctld");
        ASSERT_TRUE(logger.holding());
        MonitorProcess refused({"19200", line.path()}, terminal, asUser);
        const int status = refused.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(refused.output(), "Message: ERROR: Could not open com port\n");
        EXPECT_EQ(refused.errors(), "");
        EXPECT_EQ(unprivilegedOpenError(line.path()), 0) << "the refused monitor left the exclusive mode on";
    }
    PseudoTerminal nextTerminal;
    MonitorProcess next({"19200", line.path()}, nextTerminal, asUser);
    EXPECT_TRUE(next.waitForOutput("Hit any key to quit\n")) << next.output();
    nextTerminal.send("q");
    EXPECT_TRUE(WIFEXITED(next.wait()));
}

// nohup, or a shell's trap '' HUP: a signal ignored from the start stays ignored.
TEST_F(Monitor, ASignalIgnoredAtTheStartStaysIgnored) {
    MonitorProcess::Options throughShell;
    throughShell.program = "/bin/sh";
    MonitorProcess vestrel({"-c", "trap '' HUP; exec '" + MonitorProcess::binary() + "' 19200 " + line.path()},
                           terminal, throughShell);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    vestrel.signal(SIGHUP);
    line.send(readFrequency);
    EXPECT_TRUE(vestrel.waitForOutput("FD \n")) << "ended by the ignored signal";
    pressKey();
    const int status = vestrel.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(modes(terminal), initialModes);
}

TEST_F(Monitor, ListsMegabytesAtFullSpeedWithoutLosingAByte) {
    std::mt19937 random(20151201);
    std::string data(2 * 1024 * 1024, '\0');
    for (char& byte : data) byte = static_cast<char>(random());
    const std::string expected = title + expectedListing(data);

    MonitorProcess vestrel({"19200", line.path()}, terminal);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    line.send(data);  // as fast as the line takes it
    ASSERT_TRUE(vestrel.waitForOutputSize(expected.size(), 60s));
    pressKey();
    EXPECT_TRUE(WIFEXITED(vestrel.wait()));
    const std::string listed = vestrel.output();
    ASSERT_EQ(listed.size(), expected.size() + 1);
    EXPECT_TRUE(listed.compare(0, expected.size(), expected) == 0);
}

// A busy loop would use a whole core; a monitor waiting in poll uses next to nothing.
TEST_F(Monitor, WaitsWithoutSpinningWhenIdleAndAfterHangUp) {
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    MonitorProcess vestrel({"19200", line.path()}, terminal);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    const long atStart = cpuTicks(vestrel.pid());
    std::this_thread::sleep_for(1s);
    const long idle = cpuTicks(vestrel.pid()) - atStart;
    EXPECT_LT(idle, ticksPerSecond / 10) << "idle";

    line.send(readFrequency);
    ASSERT_TRUE(vestrel.waitForOutput("FD \n"));
    line.closeMaster();
    line.closeSlave();
    std::this_thread::sleep_for(200ms);
    const long atHangUp = cpuTicks(vestrel.pid());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuTicks(vestrel.pid()) - atHangUp, ticksPerSecond / 10) << "after hang-up";

    pressKey();  // the key still ends the run
    EXPECT_TRUE(WIFEXITED(vestrel.wait()));
    EXPECT_EQ(vestrel.output(), title + expectedListing(readFrequency) + "\n");
}

TEST_F(Monitor, ListingThatCannotBeWrittenIsReportedNotPassedOverInSilence) {
    MonitorProcess::Options toFullDisk;
    toFullDisk.outputFile = "/dev/full";
    const std::string lineModes = modes(line);
    MonitorProcess vestrel({"19200", line.path()}, terminal, toFullDisk);
    EXPECT_TRUE(eventually([&] { return modes(line) != lineModes; })) << "never set the line up";
    line.send(readFrequency);
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(vestrel.errors(), "vestrel: could not write the listing: No space left on device\n");
    EXPECT_EQ(modes(terminal), initialModes);
}

TEST_F(Monitor, CtrlZGivesTheTerminalBackUntilContinued) {
    MonitorProcess vestrel({"19200", line.path()}, terminal);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    const std::string running = modes(terminal);
    terminal.send("\x1a");
    ASSERT_TRUE(eventually([&] { return processState(vestrel.pid()) == 'T'; }))
        << processState(vestrel.pid());
    EXPECT_EQ(modes(terminal), initialModes);
    line.send(readFrequency);  // queued in the driver while stopped
    vestrel.signal(SIGCONT);
    ASSERT_TRUE(vestrel.waitForOutput("FD \n"));
    EXPECT_EQ(modes(terminal), running);
    pressKey();
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(modes(terminal), initialModes);
    EXPECT_EQ(vestrel.output(), title + expectedListing(readFrequency) + "\n");
}

TEST_F(Monitor, BackgroundJobIsNeitherStoppedNorTouchesTheTerminal) {
    MonitorProcess::Options asJob;
    asJob.background = true;
    MonitorProcess vestrel({"19200", line.path()}, terminal, asJob);
    ASSERT_TRUE(vestrel.waitForOutput(title));
    line.send(readFrequency);
    ASSERT_TRUE(vestrel.waitForOutput("FD \n"));
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(processState(vestrel.pid()), 'T');
    EXPECT_EQ(modes(terminal), initialModes);
    vestrel.signal(SIGTERM);
    const int status = vestrel.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(modes(terminal), initialModes);
    EXPECT_EQ(vestrel.output(), title + expectedListing(readFrequency));
}

}  // namespace
