/*
 * Tests Serial against a pseudo-terminal that stands in for a radio's port: the line settings and
 * rate it sets, how it reads, writes and flushes, how it notices a hang-up, how it refuses a
 * second open, and the text it throws when each step of construction fails. The polling helpers
 * share one deadline, crossing, so a slow machine still passes while a passing test waits only as
 * long as the bytes take. SerialOnPty gives each test a fresh line. SerialFailures runs one case
 * per failing step and counts open descriptors before and after.
 */
#include "Serial.h"

#include "support/KernelTermios.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Counts the entries of /proc/self/fd; the extra entries and the directory's own descriptor are
// the same on every call, so comparing two counts cancels them.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Gives the C string the constructor throws, or an empty string if it succeeds; a port that does
// open is closed again as the try block ends.
std::string constructionError(const std::string& path, std::int32_t rate) {
    try {
        Serial port(path, rate);
    } catch (const char* message) {
        return message;
    }
    return "";
}

// How long bytes may take to cross a pseudo-terminal on a loaded machine; a test that passes
// waits only as long as they take.
constexpr auto crossing = 10s;

// Reads until count bytes have come, or the time for crossing is up.
std::string readFor(Serial& port, std::size_t count) {
    std::string received;
    char chunk[200];
    for (const auto end = std::chrono::steady_clock::now() + crossing;
         received.size() < count && std::chrono::steady_clock::now() < end;) {
        const std::int32_t n = port.read(chunk, sizeof chunk, false);
        // Nothing waiting: sleep 1 ms rather than spin until the deadline.
        if (n == 0) usleep(1000);
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

// Waits until count bytes are waiting to be read from the port, unread.
bool waitingToBeRead(const Serial& port, int count) {
    for (const auto end = std::chrono::steady_clock::now() + crossing;
         std::chrono::steady_clock::now() < end; usleep(1000)) {
        int waiting = 0;
        // FIONREAD asks how many bytes are queued without taking them, so a test can wait for them
        // all and then read them in one call.
        if (ioctl(port.nativeHandle(), FIONREAD, &waiting) == 0 && waiting >= count) return true;
    }
    return false;
}

// What the far end receives until count bytes have come, or the time for crossing is up.
std::string receivedAtFarEnd(PseudoTerminal& line, std::size_t count) {
    std::string received;
    for (const auto end = std::chrono::steady_clock::now() + crossing;
         received.size() < count && std::chrono::steady_clock::now() < end;) {
        received += line.receive(10ms);
    }
    return received;
}

// Each test gets its own line, released when the test ends.
class SerialOnPty : public ::testing::Test {
protected:
    PseudoTerminal line;
};

// VMIN 1 with VTIME 0 makes a blocking read wait for at least one byte with no inter-byte timer;
// the other checks ask for 8N1 without flow control, the receiver on, modem lines ignored, and no
// translation of input or output.
TEST_F(SerialOnPty, ConfiguresARawListeningLine) {
    Serial port(line.path(), 19200);
    termios settings{};
    ASSERT_EQ(tcgetattr(line.slave(), &settings), 0);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_cc[VMIN], 1);
    EXPECT_EQ(settings.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B19200));  // stty reads it back
}

// Each pass closes its port before the next opens. The -1 case expects 4294967295 back after the
// unsigned cast, so the rate reaches the kernel bit for bit.
TEST_F(SerialOnPty, SetsAnyRateExactly) {
    for (std::int32_t rate : {1200, 9600, 115200, 12345, 3000000, -1}) {
        Serial port(line.path(), rate);
        EXPECT_EQ(kernelOutputRate(line.slave()), static_cast<std::uint32_t>(rate)) << rate;
    }
}

// 512 bytes against 200-byte chunks in readFor, so the data spans several reads.
TEST_F(SerialOnPty, PassesEveryByteValueUnchanged) {
    Serial port(line.path(), 19200);
    std::string all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
    line.send(all + all);
    EXPECT_EQ(readFor(port, all.size() * 2), all + all);
}

// A non-blocking read of an idle line must return 0 at once, and gone() stays false, which is what
// tells idle apart from a hang-up.
TEST_F(SerialOnPty, IdleReadReturnsNothingAtOnce) {
    Serial port(line.path(), 19200);
    char target[200];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(target, sizeof target, false), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(port.gone());
}

// Seven bytes wait and the target holds five: four are read and the nul takes the fifth slot, so 4
// is returned. With a one-byte target nothing is read and the nul fills the only slot.
TEST_F(SerialOnPty, NulTerminatedReadKeepsTheNulInside) {
    Serial port(line.path(), 19200);
    line.send("ABCDEFG");
    ASSERT_TRUE(waitingToBeRead(port, 7));
    char target[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(port.read(target, 5, true), 4);
    EXPECT_EQ(std::string(target, 5), std::string("ABCD\0", 5));
    char one = 'x';
    EXPECT_EQ(port.read(&one, 1, true), 0);  // asks for no byte, still terminates
    EXPECT_EQ(one, '\0');
}

// An empty string writes 0 bytes; the far end must get exactly 2 + 7 = 9 bytes.
TEST_F(SerialOnPty, WritesTextAndBlocks) {
    Serial port(line.path(), 19200);
    EXPECT_EQ(port.write(""), 0);
    EXPECT_EQ(port.write("FE"), 2);
    const std::string block = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0x00, 0xFD});
    EXPECT_EQ(port.write(block.data(), static_cast<std::int32_t>(block.size())), 7);
    EXPECT_EQ(receivedAtFarEnd(line, 2 + block.size()), "FE" + block);
    EXPECT_EQ(line.receive(100ms), "") << "more than was written";
}

TEST_F(SerialOnPty, WriteWaitsForRoomRatherThanDropping) {
    Serial port(line.path(), 19200);
    const std::string big(256 * 1024, '\x55');  // far more than a pseudo-terminal buffers
    std::string received;
    // The far end is drained concurrently, or the write could never finish; two silent seconds end
    // the drain, so join cannot hang.
    std::thread drain([&] {
        while (received.size() < big.size()) {
            const std::string part = line.receive(2000ms);
            if (part.empty()) break;
            received += part;
        }
    });
    // The count returned must be the whole 256 KiB, and the far end must have received all of it.
    EXPECT_EQ(port.write(big.data(), static_cast<std::int32_t>(big.size())),
              static_cast<std::int32_t>(big.size()));
    drain.join();
    EXPECT_EQ(received.size(), big.size());
}

TEST_F(SerialOnPty, FlushDiscardsWhatHasArrived) {
    Serial port(line.path(), 19200);
    line.send(std::string(1000, '\x01'));
    ASSERT_TRUE(waitingToBeRead(port, 1000));
    // The 1000 bytes already queued are dropped; only the byte sent afterwards is read.
    port.flush();
    line.send("\x02");
    ASSERT_TRUE(waitingToBeRead(port, 1));
    char target[200];
    EXPECT_EQ(port.read(target, sizeof target, false), 1);
    EXPECT_EQ(target[0], '\x02');
    port.flush();  // an idle line: returns after one read
}

TEST_F(SerialOnPty, NoticesHangUp) {
    Serial port(line.path(), 19200);
    char target[200];
    line.send("\xFE\xFD");
    ASSERT_TRUE(waitingToBeRead(port, 2));
    EXPECT_EQ(port.read(target, sizeof target, false), 2);
    EXPECT_FALSE(port.gone());
    // Closing the master hangs the line up: the read still returns 0, but gone() now says so.
    line.closeMaster();
    EXPECT_EQ(port.read(target, sizeof target, false), 0);
    EXPECT_TRUE(port.gone());
}

// The lock keeps out a second Serial even for root; the kernel's exclusive mode keeps out an
// ordinary user's program that takes no lock, and must be taken off again: a pseudo-terminal
// keeps it after the close while its far end is held.
TEST_F(SerialOnPty, SecondOpenOfTheSamePortIsRefused) {
    lendToUnprivilegedUser(line);
    Serial first(line.path(), 19200);
    // The second Serial fails at its open step while the first holds the port.
    EXPECT_EQ(constructionError(line.path(), 19200), "ERROR: Could not open com port");
    // EBUSY comes from the kernel's exclusive mode, not from any lock.
    EXPECT_EQ(unprivilegedOpenError(line.path()), EBUSY);
    line.send("\x03");
    EXPECT_EQ(readFor(first, 1), "\x03");  // the first keeps working
}

TEST_F(SerialOnPty, PortIsReleasedOnDestruction) {
    lendToUnprivilegedUser(line);
    { Serial first(line.path(), 19200); }
    // Both an unprivileged open and a new Serial succeed, so the destructor released the lock and
    // the exclusive mode.
    EXPECT_EQ(unprivilegedOpenError(line.path()), 0);
    EXPECT_EQ(constructionError(line.path(), 19200), "");
}

TEST_F(SerialOnPty, PortIsReleasedWhenItsSettingsFail) {
    lendToUnprivilegedUser(line);
    // Rate 0 fails after the open, yet the port must still be released.
    EXPECT_EQ(constructionError(line.path(), 0), "ERROR: Could not set com port parameters");
    EXPECT_EQ(unprivilegedOpenError(line.path()), 0);
}

struct FailureCase {
    const char* name;
    std::string path;
    std::int32_t rate;
    const char* message;
};
// Labels a case by its name alone in test output.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SerialFailures : public ::testing::TestWithParam<FailureCase> {};

// The same descriptor count afterwards means a failed construction closed whatever it had opened.
TEST_P(SerialFailures, ThrowsTheStepsTextAndLeavesNothingOpen) {
    const int before = openDescriptors();
    EXPECT_EQ(constructionError(GetParam().path, GetParam().rate), GetParam().message);
    EXPECT_EQ(openDescriptors(), before);
}

std::string plainFile() {
    // Made once per run: mkstemp fills in the XXXXXX and creates the file, which is closed at once
    // so only its path is kept.
    static const std::string path = [] {
        char name[] = "/tmp/vestrel-plain-XXXXXX";
        close(mkstemp(name));
        return std::string(name);
    }();
    return path;
}

std::string pseudoTerminalPath() {
    // Static, so the line still exists when the RateZero case runs after registration.
    static PseudoTerminal line;  // kept for the whole run
    return line.path();
}

// Paths that cannot be opened fail at the open step; a plain file or /dev/null opens but is no
// terminal, so it fails at the time-outs; a real terminal fails only at rate 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, SerialFailures,
    ::testing::Values(
        FailureCase{"Missing", "/dev/vestrel-no-such-port", 19200, "ERROR: Could not open com port"},
        FailureCase{"Directory", "/dev/", 19200, "ERROR: Could not open com port"},
        FailureCase{"Empty", "", 19200, "ERROR: Could not open com port"},
        FailureCase{"PlainFile", plainFile(), 19200, "ERROR: Could not set com port time-outs"},
        FailureCase{"NotATerminal", "/dev/null", 19200, "ERROR: Could not set com port time-outs"},
        FailureCase{"RateZero", pseudoTerminalPath(), 0, "ERROR: Could not set com port parameters"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
