// vestrel-capture end to end on pseudo-terminals: the packets and their times, the ways a
// capture ends (a count, a duration, a signal, SIGKILL, an unplugged port) and its errors.

#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/HeldPort.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/Tshark.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string capturer = VESTREL_CAPTURE;

bool waitForHeaders(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        struct stat file{};
        if (stat(path.c_str(), &file) == 0 && file.st_size >= 100) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The bus of the fixture: a frame, a frame cut off by a collision and the jammer, stray
// bytes, a frame with one preamble, a frame cut off by the next preamble, a whole frame.
const std::string readFrequency = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
const std::string frequencyAnswer = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
const std::string collided = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00});
const std::string jammer = bytes({0xFC, 0xFC, 0xFC});
const std::string stray = bytes({0x12, 0x34});
const std::string onePreamble = bytes({0xFE, 0x94, 0xE0, 0x04, 0xFD});
const std::string cutByPreamble = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03});

class Capture : public ::testing::Test {
protected:
    void start(std::vector<std::string> options, const std::string& rate = "19200") {
        options.insert(options.begin(), {rate, line.path(), "-w", file});
        ::unlink(file.c_str());  // a file from an earlier capture says nothing of this one
        process = std::make_unique<MonitorProcess>(options, terminal, running(capturer));
        // The port is set up before the file gets its headers: the section's and the interface's.
        ASSERT_TRUE(waitForHeaders(file)) << process->errors();
    }
    int stop(int signalNumber) {
        process->signal(signalNumber);
        return process->wait(5s);
    }

    PseudoTerminal terminal;
    PseudoTerminal line;
    const std::string file = temporaryPath("capture.pcapng");
    std::unique_ptr<MonitorProcess> process;
};

TEST_F(Capture, OnePacketPerEventWithItsOwnBytesAndWhatTheBytesCannotSay) {
    start({});
    line.send(readFrequency + frequencyAnswer + collided + jammer + stray + onePreamble + cutByPreamble +
              readFrequency);
    std::this_thread::sleep_for(200ms);
    const int status = stop(SIGTERM);
    EXPECT_EQ(exitStatus(status), 0) << process->errors();
    EXPECT_NE(process->errors().find("6 frames captured, 1 jam, 1 run of noise (44 bytes)"), std::string::npos)
        << process->errors();

    const CaptureContents capture = readCapture(file);
    EXPECT_EQ(capture.error, "");
    ASSERT_EQ(capture.packets.size(), 8u);
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {readFrequency, ""},
        {frequencyAnswer, ""},
        {collided, "cut off by a collision"},
        {jammer, ""},
        {stray, "bytes outside any frame"},
        {onePreamble, ""},
        {cutByPreamble, "cut off by the next preamble"},
        {readFrequency, ""},
    };
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(capture.packets[i].bytes, wanted[i].first) << "packet " << i;
        EXPECT_EQ(capture.packets[i].comment, wanted[i].second) << "packet " << i;
    }
    // One read, so each packet's time is its last byte's: a byte time (10/19200 s) apart
    // for each byte between them.
    const double byteNs = 1e10 / 19200;
    std::size_t bytesBefore = 0;
    for (std::size_t i = 1; i < capture.packets.size(); ++i) {
        bytesBefore += capture.packets[i].bytes.size();
        const double apart = static_cast<double>(capture.packets[i].nanoseconds - capture.packets[0].nanoseconds);
        if (apart > 5e6) break;  // the pseudo-terminal handed the rest over in another read
        EXPECT_NEAR(apart, static_cast<double>(bytesBefore) * byteNs, 2.0) << "packet " << i;
    }
}

TEST_F(Capture, StopsByItselfAfterCountFramesOrSeconds) {
    start({"-c", "2"});
    line.send(readFrequency + jammer + frequencyAnswer + readFrequency + readFrequency);
    const int status = process->wait(5s);
    EXPECT_EQ(exitStatus(status), 0) << process->errors();
    EXPECT_NE(process->errors().find("2 frames captured, 1 jam"), std::string::npos) << process->errors();
    EXPECT_EQ(readCapture(file).packets.size(), 3u);

    // The last frame wanted, then a quiet line: it is told once the line is quiet, and that ends it.
    process.reset();
    start({"-c", "1"});
    line.send(readFrequency);
    EXPECT_EQ(exitStatus(process->wait(5s)), 0) << process->errors();
    EXPECT_EQ(readCapture(file).packets.size(), 1u);

    const auto started = std::chrono::steady_clock::now();
    process.reset();
    start({"--duration", "0.3"});
    EXPECT_EQ(exitStatus(process->wait(5s)), 0) << process->errors();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_NE(process->errors().find("0 frames captured"), std::string::npos) << process->errors();
}

// A capture killed at any moment is valid up to its last packet: each is written whole at once.
TEST_F(Capture, KilledWithSigkillIsStillAWholeFile) {
    start({});
    for (int i = 0; i < 20; ++i) line.send(readFrequency + frequencyAnswer);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(WIFSIGNALED(stop(SIGKILL)));
    const CaptureContents capture = readCapture(file);
    EXPECT_EQ(capture.error, "");
    EXPECT_TRUE(capture.whole);
    // The last answer waits for its FD, which is in; so every frame is out.
    EXPECT_EQ(capture.packets.size(), 40u);
    if (installed("tshark")) {
        const ShellRun read = shell(tshark() + "-r " + file + " 2>&1 >/dev/null");
        EXPECT_EQ(read.status, 0) << read.output;
        EXPECT_EQ(read.output.find("cut short"), std::string::npos) << read.output;
    }
}

// The bytes of the packets read so far, while the capture still runs.
std::size_t bytesInPackets(const std::string& path) {
    std::size_t bytes = 0;
    for (const CapturePacket& packet : readCapture(path).packets) bytes += packet.bytes.size();
    return bytes;
}

struct LongRun {
    const char* name;
    std::string bytes;
    std::string decoded;  // vestrel-decode's line for it
};
void PrintTo(const LongRun& run, std::ostream* os) { *os << run.name; }

class CaptureLongRun : public Capture, public ::testing::WithParamInterface<LongRun> {};

// A long run of noise, of the jammer or of preambles goes out as it comes, in packets that
// Wireshark takes (at most 262144 bytes); vestrel-decode joins them into the one run again.
TEST_P(CaptureLongRun, GoesOutAsItComesInPacketsThatWiresharkAndTheDecoderRead) {
    const LongRun& run = GetParam();
    const std::string broadcast = bytes({0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    start({});
    line.send(broadcast + run.bytes);
    // The run has not ended (nothing came after it), and most of it is in the file already.
    bool written = false;
    for (int i = 0; i < 100 && !written; ++i) {
        std::this_thread::sleep_for(50ms);
        written = bytesInPackets(file) >= run.bytes.size() - 4096;
    }
    EXPECT_TRUE(written) << bytesInPackets(file) << " bytes in packets of " << broadcast.size() + run.bytes.size();
    line.send(broadcast);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(exitStatus(stop(SIGTERM)), 0) << process->errors();

    const CaptureContents capture = readCapture(file);
    EXPECT_EQ(capture.error, "");
    EXPECT_TRUE(capture.whole);
    std::string joined;
    for (const CapturePacket& packet : capture.packets) {
        joined += packet.bytes;
        EXPECT_LE(packet.bytes.size(), 4096u);
    }
    EXPECT_EQ(joined, broadcast + run.bytes + broadcast);
    if (installed("tshark")) {
        const ShellRun read = shell(tshark() + "-r " + file + " 2>&1 >/dev/null; echo status $?");
        EXPECT_NE(read.output.find("status 0"), std::string::npos) << read.output;
        EXPECT_EQ(read.output.find("larger than"), std::string::npos) << read.output;
    }
    const ShellRun decoded = shell("'" + std::string(VESTREL_DECODE) + "' '" + file + "' 2>&1; echo status $?");
    const std::string told = "94 IC-7300 > 00 broadcast: 00 transceive frequency 14.074.000 MHz\n";
    EXPECT_EQ(decoded.output, told + run.decoded + "\n" + told + "status 0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CaptureLongRun,
    ::testing::Values(
        LongRun{"Noise", std::string(300'000, '\x01'),
                "noise: 300000 bytes, bytes outside any frame: 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
                "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 ..."},
        LongRun{"Jammer", std::string(300'000, '\xFC'), "jam: 300000 bytes of FC"},
        LongRun{"Preamble", std::string(300'000, '\xFE') + bytes({0x94, 0xE0, 0x04, 0xFD}), "E0 controller > 94 IC-7300: 04 read operating mode"}),
    [](const ::testing::TestParamInfo<LongRun>& info) { return std::string(info.param.name); });

// A line that never rests 50 ms (a poll every 20 ms): the packets go out together, but as
// they come, not once the line is quiet nor once they fill a write (73 such packets).
TEST_F(Capture, ALineThatNeverRestsGoesOutAsItComes) {
    start({});
    constexpr int polls = 150;
    std::atomic<bool> sending{true};
    std::thread bus([&] {
        for (int i = 0; i < polls; ++i) {
            line.send(readFrequency);
            std::this_thread::sleep_for(20ms);
        }
        sending = false;
    });
    std::size_t firstSeen = 0;  // the packets in the file when it first had any
    while (sending && firstSeen == 0) {
        std::this_thread::sleep_for(20ms);
        firstSeen = readCapture(file).packets.size();
    }
    bus.join();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(exitStatus(stop(SIGTERM)), 0) << process->errors();
    EXPECT_GT(firstSeen, 0u) << "nothing was written while the line was busy";
    EXPECT_LT(firstSeen, 50u) << "the first packets waited for others";
    const CaptureContents capture = readCapture(file);
    EXPECT_EQ(capture.error, "");
    ASSERT_EQ(capture.packets.size(), std::size_t{polls});
    for (std::size_t i = 0; i < capture.packets.size(); ++i) {
        EXPECT_EQ(capture.packets[i].bytes, readFrequency) << "packet " << i;
        if (i > 0) {
            EXPECT_GE(capture.packets[i].nanoseconds, capture.packets[i - 1].nanoseconds) << "packet " << i;
        }
    }
}

// Held up (SIGSTOP, as a loaded machine holds it up), the capture finds a backlog in the
// driver when it runs again, read in several reads at once. The times in its file still
// never go backwards, and every frame is there in order.
TEST_F(Capture, TimesNeverGoBackwardsAfterABacklog) {
    start({}, "115200");
    constexpr int exchanges = 1500;
    std::thread bus([&] {  // a poll every 2 ms, under half the line's rate
        for (int i = 0; i < exchanges; ++i) {
            line.send(readFrequency + frequencyAnswer);
            std::this_thread::sleep_for(2ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    process->signal(SIGSTOP);
    std::this_thread::sleep_for(1500ms);
    process->signal(SIGCONT);
    bus.join();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(exitStatus(stop(SIGTERM)), 0) << process->errors();

    const CaptureContents capture = readCapture(file);
    ASSERT_EQ(capture.packets.size(), 2u * exchanges);
    std::size_t backwards = 0;
    for (std::size_t i = 0; i < capture.packets.size(); ++i) {
        EXPECT_EQ(capture.packets[i].bytes, i % 2 == 0 ? readFrequency : frequencyAnswer) << "packet " << i;
        if (i > 0 && capture.packets[i].nanoseconds < capture.packets[i - 1].nanoseconds) ++backwards;
    }
    EXPECT_EQ(backwards, 0u) << "packets stamped before the packet ahead of them";
}

// Started through the shell, which holds nothing of the test's: MonitorProcess's session
// leader keeps the test's descriptors, the far end of the line among them, so closing it
// there would unplug nothing.
TEST_F(Capture, AnUnpluggedPortEndsTheCaptureWithItsReasonAndAWholeFile) {
    fcntl(line.master(), F_SETFD, FD_CLOEXEC);
    fcntl(line.slave(), F_SETFD, FD_CLOEXEC);  // or the shell that runs the capture has the port open
    ::unlink(file.c_str());
    const std::string errors = temporaryPath("unplugged.err");
    ShellRun run{};
    std::thread capture([&] {
        run = shell("timeout 5 " + capturer + " 19200 " + line.path() + " -w " + file + " 2>" + errors +
                    "; echo $?");
    });
    ASSERT_TRUE(waitForHeaders(file));
    line.send(readFrequency + cutByPreamble);
    std::this_thread::sleep_for(100ms);
    line.closeMaster();
    capture.join();
    EXPECT_EQ(run.output, "1\n");
    const ShellRun said = shell("cat " + errors);
    EXPECT_NE(said.output.find(line.path() + " is gone (unplugged or hung up)"), std::string::npos) << said.output;
    const CaptureContents contents = readCapture(file);
    ASSERT_EQ(contents.packets.size(), 2u);
    EXPECT_EQ(contents.packets[1].comment, "cut off by the end of the input");
}

// vestrel-capture 19200 PORT -w - | vestrel-decode, as the README has it: each frame decoded as
// it comes, with the capture's times; Ctrl+C ends the whole pipeline.
TEST(CapturePipe, DecodesLiveWithTheCapturesTimes) {
    PseudoTerminal terminal, line;
    fcntl(line.master(), F_SETFD, FD_CLOEXEC);
    fcntl(line.slave(), F_SETFD, FD_CLOEXEC);  // or every program of the pipeline has the port open
    const std::string copy = temporaryPath("live.pcapng");
    ::unlink(copy.c_str());
    MonitorProcess pipeline({"-c", "'" + capturer + "' 19200 " + line.path() + " -w - | tee '" + copy + "' | '" +
                                       std::string(VESTREL_DECODE) + "' --json --time"},
                            terminal, running("/bin/sh"));
    std::this_thread::sleep_for(300ms);
    line.send(readFrequency);
    ASSERT_TRUE(pipeline.waitForOutput("\"meaning\":\"read operating frequency\"", 5s)) << pipeline.errors();
    line.send(frequencyAnswer);
    ASSERT_TRUE(pipeline.waitForOutput("\"meaning\":\"operating frequency 14.074.000 MHz\"", 5s)) << pipeline.errors();
    terminal.send("\x03");  // Ctrl+C, to the whole job
    pipeline.wait(5s);
    const std::string output = pipeline.output();
    // The answer's delay is the capture's: from the request's last byte to the answer's, as
    // the capture stamped them, not when the decoder read them. (How near those stamps come
    // to when the bytes were sent depends on the machine's load: the benchmark measures it.)
    const CaptureContents capture = readCapture(copy);
    ASSERT_EQ(capture.packets.size(), 2u);
    const double stamped = static_cast<double>(capture.packets[1].nanoseconds - capture.packets[0].nanoseconds) / 1e6;
    const std::size_t at = output.find("\"answer_ms\":");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_NEAR(std::stod(output.substr(at + 12)), stamped, 0.051) << output;
    EXPECT_EQ(output.find("answer_resolution_ms"), std::string::npos) << "capture times are exact";
    EXPECT_NE(pipeline.errors().find("2 frames captured"), std::string::npos) << pipeline.errors();
}

// A reader that takes nothing (vestrel-capture ... -w - | less, with less waiting for a key):
// the pipe fills and the capture's write waits. Ctrl+C or SIGTERM still ends it at once, and
// what is in the pipe is whole blocks, every packet whole up to the last.
class CaptureStop : public ::testing::TestWithParam<int> {};

TEST_P(CaptureStop, EndsPromptlyWhileItsReaderTakesNothingWithWholeBlocksWritten) {
    PseudoTerminal terminal, line;
    const std::string fifo = temporaryPath("never-read.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    MonitorProcess::Options options = running(capturer);
    options.outputFile = fifo.c_str();
    MonitorProcess process({"19200", line.path(), "-w", "-"}, terminal, options);
    int inPipe = 0;
    for (int i = 0; i < 500 && inPipe < 100; ++i) {  // the port is set up: the headers are out
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(ioctl(reader, FIONREAD, &inPipe), 0);
    }
    // Packets for more than the pipe holds (64 KiB), and bytes left over in the line.
    constexpr int exchanges = 1000;
    std::string traffic;
    for (int i = 0; i < exchanges; ++i) traffic += readFrequency + frequencyAnswer;
    std::atomic<bool> sent{false};
    std::thread bus([&] {
        line.send(traffic);
        sent = true;
    });
    // A capture that never read it all leaves its writer waiting: the rest is read here.
    const auto drainLine = [&] {
        fcntl(line.slave(), F_SETFL, fcntl(line.slave(), F_GETFL) | O_NONBLOCK);
        while (!sent) {
            char rest[4096];
            if (::read(line.slave(), rest, sizeof rest) <= 0) std::this_thread::sleep_for(10ms);
        }
        bus.join();
    };
    int before = -1;
    for (int i = 0; i < 100 && (inPipe != before || inPipe < 32768); ++i) {
        before = inPipe;
        std::this_thread::sleep_for(100ms);
        ioctl(reader, FIONREAD, &inPipe);
    }
    if (inPipe < 32768) {
        process.signal(SIGKILL);
        process.wait(5s);
        drainLine();
        FAIL() << "the pipe never filled: " << inPipe << " bytes; " << process.errors();
    }
    const auto signalled = std::chrono::steady_clock::now();
    process.signal(GetParam());
    const int status = process.wait(3s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    if (status == -1) {  // still writing: see what it wrote
        process.signal(SIGKILL);
        process.wait(5s);
    }
    EXPECT_EQ(exitStatus(status), 0) << process.errors();
    EXPECT_LT(took, 3s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_NE(process.errors().find("standard output took nothing more after the stop"), std::string::npos)
        << process.errors();
    drainLine();

    std::string written;
    char chunk[65536];
    for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
    ::close(reader);
    const std::string copy = writeFile("never-read.pcapng", written);
    const CaptureContents capture = readCapture(copy);
    EXPECT_EQ(capture.error, "");
    EXPECT_TRUE(capture.whole) << "a block cut short at the end of " << written.size() << " bytes";
    ASSERT_GT(capture.packets.size(), 500u);
    for (std::size_t i = 0; i < capture.packets.size(); ++i) {
        ASSERT_EQ(capture.packets[i].bytes, i % 2 == 0 ? readFrequency : frequencyAnswer) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// Stop signals keep coming (systemd's stop and the wrapper's own, Ctrl+C pressed again) while
// the capture writes its last block to a reader that takes nothing, and afterwards: whenever
// they come, the port is given back with its exclusive mode off, and the capture ends as a stop
// ends it. Other signals that end a program end it, but the port is given back first.
class CaptureStopRepeated : public ::testing::TestWithParam<int> {};

TEST_P(CaptureStopRepeated, LeavesThePortOpenToOthers) {
    PseudoTerminal terminal, line;
    lendToUnprivilegedUser(line);
    const std::string fifo = temporaryPath("never-read-again.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    MonitorProcess::Options options = running(capturer);
    options.outputFile = fifo.c_str();
    MonitorProcess process({"19200", line.path(), "-w", "-"}, terminal, options);
    int inPipe = 0;
    for (int i = 0; i < 500 && inPipe < 100; ++i) {
        std::this_thread::sleep_for(10ms);
        ioctl(reader, FIONREAD, &inPipe);
    }
    ASSERT_EQ(unprivilegedOpenError(line.path()), EBUSY) << "the capture has not taken the port";
    // More than the pipe holds, so that the last write waits.
    std::string traffic;
    for (int i = 0; i < 3000; ++i) traffic += readFrequency + frequencyAnswer;
    fcntl(line.master(), F_SETFL, fcntl(line.master(), F_GETFL) | O_NONBLOCK);
    for (std::string_view rest = traffic; !rest.empty();) {
        const ssize_t n = ::write(line.master(), rest.data(), rest.size());
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
        else break;  // the line is full: the capture has stopped reading
    }
    std::this_thread::sleep_for(300ms);
    const int signalNumber = GetParam();
    const bool stops = signalNumber == SIGTERM || signalNumber == SIGINT || signalNumber == SIGHUP;
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (status == -1 && std::chrono::steady_clock::now() < until) {
        process.signal(signalNumber);
        status = process.wait(1ms);
    }
    if (status == -1) {
        process.signal(SIGKILL);
        process.wait(5s);
        FAIL() << "still running after 4 s of signals " << signalNumber << ": " << process.errors();
    }
    if (stops) {
        EXPECT_EQ(exitStatus(status), 0) << process.errors();
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    }
    EXPECT_EQ(unprivilegedOpenError(line.path()), 0) << "the exclusive mode was left on; " << process.errors();
    ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureStopRepeated, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A program that has the port open without a lock or the exclusive mode (rigctld, a logger):
// the capture, which would share the incoming bytes with it, refuses the port naming it, and
// says what shares one radio's port among programs.
TEST(CaptureInUse, NamesTheProgramThatHasThePortAndWhatSharesIt) {
    PseudoTerminal terminal, line;
    lendToUnprivilegedUser(line);
    HeldPort logger(line.path(), "rigctld");
    ASSERT_TRUE(logger.holding());
    MonitorProcess::Options options = running(capturer);
    options.unprivileged = true;
    MonitorProcess process({"19200", line.path(), "-w", "/dev/null"}, terminal, options);
    EXPECT_EQ(exitStatus(process.wait(5s)), 1);
    const std::string said = process.errors();
    EXPECT_EQ(said.rfind("vestrel-capture: " + line.path() + " is in use by PID " + std::to_string(logger.pid()) +
                             " (rigctld)",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find("vestrel-hub"), std::string::npos) << said;
    EXPECT_EQ(lines(said).size(), 1u) << said;
    EXPECT_EQ(unprivilegedOpenError(line.path()), 0) << "the refused capture left the exclusive mode on";
}

// The reader of a pipeline stopped for 20 s (SIGSTOP, as a slow disk or a swapped machine
// stops one) while the bus carries 800 frames a second at 115200 baud: the capture reads the
// port on all the while, so the line never backs up, no frame is lost, and each keeps the time
// it came, not the time its reader woke.
TEST(CaptureBacklog, AReaderStoppedFor20SecondsLosesNothingAndTheTimesStayTrue) {
    PseudoTerminal terminal, line;
    fcntl(line.master(), F_SETFD, FD_CLOEXEC);
    fcntl(line.slave(), F_SETFD, FD_CLOEXEC);
    const std::string copy = temporaryPath("stalled.pcapng");
    ::unlink(copy.c_str());
    MonitorProcess pipeline({"-c", "'" + capturer + "' 115200 " + line.path() + " -w - | cat > '" + copy + "'"},
                            terminal, running("/bin/sh"));
    ASSERT_TRUE(waitForHeaders(copy)) << pipeline.errors();
    // The reader: the pipeline's cat.
    pid_t reader = -1;
    for (int i = 0; i < 200 && reader < 0; ++i) {
        const ShellRun found = shell("for p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = cat ] && "
                                     "[ \"$(cut -d' ' -f4 $p/stat)\" = " + std::to_string(pipeline.pid()) +
                                     " ] && echo ${p#/proc/}; done");
        if (!found.output.empty()) reader = std::atoi(found.output.c_str());
        else std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(reader, 0);

    constexpr int seconds = 24, perBatch = 8;  // a batch every 10 ms: 800 frames a second
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration worstLate{};
    int sent = 0;
    std::thread stopper([&] {
        std::this_thread::sleep_for(2s);
        kill(reader, SIGSTOP);
        std::this_thread::sleep_for(20s);
        kill(reader, SIGCONT);
    });
    std::string batch;
    for (int i = 0; i < perBatch; ++i) batch += frequencyAnswer;
    for (int step = 0; step < seconds * 100; ++step) {
        const auto due = start + step * 10ms;
        std::this_thread::sleep_until(due);
        line.send(batch);  // waits while the line is full: a capture that stopped reading
        sent += perBatch;
        worstLate = std::max(worstLate, std::chrono::steady_clock::now() - due);
    }
    stopper.join();
    std::this_thread::sleep_for(1s);
    terminal.send("\x03");
    pipeline.wait(10s);
    EXPECT_LT(worstLate, 500ms) << "the line backed up for " << std::chrono::duration<double>(worstLate).count()
                                << " s: the capture stopped reading it";
    const CaptureContents capture = readCapture(copy);
    EXPECT_EQ(capture.error, "");
    ASSERT_EQ(capture.packets.size(), static_cast<std::size_t>(sent)) << pipeline.errors();
    // The times: 24 s of them, with no hole longer than the sender's own stumbles.
    std::uint64_t widest = 0;
    for (std::size_t i = 1; i < capture.packets.size(); ++i) {
        widest = std::max(widest, capture.packets[i].nanoseconds - capture.packets[i - 1].nanoseconds);
    }
    EXPECT_LT(widest, 500'000'000u) << "a hole of " << widest / 1e9 << " s in the times";
    const double span = (capture.packets.back().nanoseconds - capture.packets.front().nanoseconds) / 1e9;
    EXPECT_GT(span, seconds - 1.0);
    EXPECT_EQ(pipeline.errors().find("dropped"), std::string::npos) << pipeline.errors();
}

// A reader stopped for longer than the capture's backlog holds (64 KiB here): the port is
// still read, whole packets are dropped past the backlog and counted exactly, the capture says
// so, and the file marks the gap, so that the decoder says how many frames are missing.
TEST(CaptureBacklog, PastItsBacklogWholePacketsAreDroppedCountedAndMarked) {
    PseudoTerminal terminal, line;
    fcntl(line.master(), F_SETFD, FD_CLOEXEC);
    fcntl(line.slave(), F_SETFD, FD_CLOEXEC);
    const std::string copy = temporaryPath("overflowed.pcapng");
    const std::string fifo = temporaryPath("overflowed.fifo");
    ::unlink(copy.c_str());
    ::unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    MonitorProcess::Options options = running(capturer);
    options.outputFile = fifo.c_str();
    MonitorProcess process({"115200", line.path(), "-w", "-", "--backlog", "64"}, terminal, options);
    std::string written;
    const auto take = [&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
    };
    for (int i = 0; i < 500 && written.size() < 100; ++i) {
        std::this_thread::sleep_for(10ms);
        take();
    }
    ASSERT_GE(written.size(), 100u) << process.errors();
    // The reader takes nothing while 4000 frames come: the pipe and the backlog hold fewer.
    constexpr int frames = 4000;
    for (int i = 0; i < frames / 100; ++i) {
        std::string hundred;
        for (int j = 0; j < 100; ++j) hundred += frequencyAnswer;
        line.send(hundred);
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    // Then it reads again, and the bus carries one frame more.
    for (int i = 0; i < 100; ++i) {
        take();
        std::this_thread::sleep_for(10ms);
    }
    line.send(frequencyAnswer);
    std::this_thread::sleep_for(300ms);
    take();
    process.signal(SIGTERM);
    EXPECT_EQ(exitStatus(process.wait(5s)), 0) << process.errors();
    take();
    ::close(reader);
    const std::string file = writeFile("overflowed.pcapng", written);
    const CaptureContents capture = readCapture(file);
    EXPECT_EQ(capture.error, "");
    const std::size_t kept = capture.packets.size();
    ASSERT_GT(kept, 100u);
    ASSERT_LT(kept, static_cast<std::size_t>(frames));
    const std::size_t dropped = frames + 1 - kept;
    const std::string said = process.errors();
    EXPECT_NE(said.find("standard output has taken nothing for too long: "), std::string::npos) << said;
    EXPECT_NE(said.find(", " + std::to_string(dropped) + " packets dropped while it took nothing"), std::string::npos)
        << said;
    const ShellRun decoded = shell("'" + std::string(VESTREL_DECODE) + "' --summary '" + file + "' 2>&1");
    EXPECT_NE(decoded.output.find(std::to_string(dropped) + " frames lost: the reader stalled"), std::string::npos)
        << decoded.output.substr(decoded.output.size() > 600 ? decoded.output.size() - 600 : 0);
}

// What the decoder says of captures it cannot read whole.
TEST(CaptureDecoding, RefusesOtherCapturesAndSaysWhereACopyWasCutShort) {
    PseudoTerminal terminal, line;
    const std::string file = temporaryPath("to-cut.pcapng");
    ::unlink(file.c_str());
    MonitorProcess capture({"19200", line.path(), "-w", file}, terminal, running(capturer));
    ASSERT_TRUE(waitForHeaders(file));
    line.send(readFrequency + frequencyAnswer);
    std::this_thread::sleep_for(200ms);
    capture.signal(SIGTERM);
    capture.wait(5s);
    struct stat whole{};
    ASSERT_EQ(stat(file.c_str(), &whole), 0);
    ASSERT_EQ(truncate(file.c_str(), whole.st_size - 10), 0);
    const ShellRun cut = shell("'" + std::string(VESTREL_DECODE) + "' '" + file + "' 2>&1; echo status $?");
    EXPECT_NE(cut.output.find("03 read operating frequency"), std::string::npos) << cut.output;
    EXPECT_NE(cut.output.find("the capture ends inside a block"), std::string::npos) << cut.output;
    EXPECT_NE(cut.output.find("status 2"), std::string::npos) << cut.output;

    // A capture of another link (Ethernet): the interface block says so.
    const std::string other = temporaryPath("ethernet.pcapng");
    std::ofstream(other, std::ios::binary)
        << bytes({0x0A, 0x0D, 0x0D, 0x0A, 28, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0,  // section
                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 28, 0, 0, 0,
                  1, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0});  // interface: Ethernet
    const ShellRun refused = shell("'" + std::string(VESTREL_DECODE) + "' '" + other + "' 2>&1; echo status $?");
    EXPECT_NE(refused.output.find("not a CI-V capture: link type 1"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("status 2"), std::string::npos) << refused.output;
}

struct Failure {
    const char* name;
    std::vector<std::string> arguments;  // @port stands for a pseudo-terminal
    int status;
    std::string message;
};
void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class CaptureFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(CaptureFailure, SaysWhatAndWhyAndFails) {
    PseudoTerminal terminal, line;
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        if (argument == "@port") argument = line.path();
    }
    // A port that another program holds.
    const int holder = ::open(line.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    if (std::string(GetParam().name) == "PortInUse") {
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }

    MonitorProcess process(arguments, terminal, running(capturer));
    EXPECT_EQ(exitStatus(process.wait(5s)), GetParam().status);
    std::string message = GetParam().message;
    const std::size_t at = message.find("@port");
    if (at != std::string::npos) message.replace(at, 5, line.path());
    EXPECT_NE(process.errors().find(message), std::string::npos) << process.errors();
    ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CaptureFailure,
    ::testing::Values(
        Failure{"NoSuchPort", {"19200", "/dev/ttyNoSuchPort", "-w", "/dev/null"}, 1,
                "vestrel-capture: cannot use /dev/ttyNoSuchPort: No such file or directory"},
        Failure{"PortInUse", {"19200", "@port", "-w", "/dev/null"}, 1,
                "vestrel-capture: cannot use @port: it is in use by another program"},
        Failure{"RefusedRate", {"0", "@port", "-w", "/dev/null"}, 1,
                "vestrel-capture: cannot use @port: it does not take 8N1 at 0 baud"},
        Failure{"FullDisk", {"19200", "@port", "-w", "/dev/full"}, 1,
                "vestrel-capture: cannot write /dev/full: No space left on device"},
        Failure{"FolderAsFile", {"19200", "@port", "-w", "/tmp"}, 1,
                "vestrel-capture: cannot write /tmp: Is a directory"},
        Failure{"NoPort", {"19200"}, 2, "give BAUDRATE and PORT"},
        Failure{"BadCount", {"19200", "@port", "-c", "0"}, 2, "-c"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// A disk that fills while the capture runs: the write that fails says so, and the file ends
// at its last whole packet, which tshark and vestrel-decode read.
TEST(CaptureDisk, FillingUpMidwayIsReportedAndTheFileEndsAtItsLastWholePacket) {
    if (geteuid() != 0 || !installed("mount")) GTEST_SKIP() << "SKIPPED: mounting a tmpfs needs root";
    const std::string folder = temporaryPath("small-disk");
    ASSERT_EQ(shell("mkdir -p " + folder + " && mount -t tmpfs -o size=8k tmpfs " + folder).status, 0);
    const std::string file = folder + "/capture.pcapng";
    PseudoTerminal terminal, line;
    MonitorProcess process({"19200", line.path(), "-w", file}, terminal, running(capturer));
    const bool started = waitForHeaders(file);
    // The disk's end falls inside a packet: of two packet sizes (56 and 60 bytes, frames of 11
    // and 13 bytes), one that does not fill what is left exactly.
    struct stat headers{};
    stat(file.c_str(), &headers);
    const std::string longer = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x14, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFD});
    const std::string frame = (8192 - headers.st_size) % 56 != 0 ? frequencyAnswer : longer;
    for (int i = 0; i < 400 && process.wait(0ms) == -1; ++i) line.send(frame);
    const int status = process.wait(5s);
    const CaptureContents capture = readCapture(file);
    const ShellRun tshark = installed("tshark") ? shell(::tshark() + "-r " + file + " 2>&1 >/dev/null; echo status $?")
                                               : ShellRun{0, "status 0\n"};
    const ShellRun decoded = shell("'" + std::string(VESTREL_DECODE) + "' '" + file + "' >/dev/null 2>&1; echo status $?");
    struct stat written{};
    stat(file.c_str(), &written);
    shell("umount " + folder + " && rmdir " + folder);
    ASSERT_TRUE(started) << process.errors();
    EXPECT_EQ(exitStatus(status), 1);
    EXPECT_NE(process.errors().find("capture.pcapng: No space left on device"), std::string::npos)
        << process.errors();
    EXPECT_EQ(capture.error, "");
    EXPECT_TRUE(capture.whole) << "the file ends inside a block, at " << written.st_size << " bytes";
    EXPECT_GT(capture.packets.size(), 100u);
    for (const CapturePacket& packet : capture.packets) ASSERT_EQ(packet.bytes, frame);
    EXPECT_NE(tshark.output.find("status 0"), std::string::npos) << tshark.output;
    EXPECT_EQ(tshark.output.find("cut short"), std::string::npos) << tshark.output;
    EXPECT_EQ(decoded.output, "status 0\n");
}

}  // namespace
