// vestrel-sim --bus end to end: ports that programs open as serial lines, the wire's pacing,
// echo and collisions, the radio's answers, and real CI-V programs on it: hamlib's rigctl and
// rigctld, with Vestrel listening on another port.

#include "support/Loopback.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string decoder = VESTREL_DECODE;

class SharedBus : public ::testing::Test {
protected:
    void start(std::vector<std::string> options, int ports = 3) {
        options.insert(options.begin(), "--bus");
        for (int i = 0; i < ports; ++i) {
            links.push_back(temporaryPath("bus-" + std::to_string(i)));
            options.insert(options.end(), {"--link", links.back()});
        }
        MonitorProcess::Options running;
        running.program = simulator;
        bus = std::make_unique<MonitorProcess>(options, busTerminal, running);
        for (const std::string& link : links) ASSERT_TRUE(waitFor(link)) << bus->errors();
    }
    void TearDown() override {
        if (bus) {
            bus->signal(SIGTERM);
            const int status = bus->wait(5s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            for (const std::string& link : links) EXPECT_FALSE(exists(link)) << link << " is left behind";
        }
    }

    PseudoTerminal busTerminal;
    std::unique_ptr<MonitorProcess> bus;
    std::vector<std::string> links;
};

// A frame for nobody on the bus, so that the radio stays quiet.
const std::string forNobody = bytes({0xFE, 0xFE, 0x98, 0xE0, 0x03, 0xFD});

TEST_F(SharedBus, EveryPortHearsEveryByteItsSenderTooAtTheBusRate) {
    start({"--baud", "9600"});
    Port a(links[0]), b(links[1]), c(links[2]);
    const auto sent = steady_clock::now();
    a.send(forNobody);
    EXPECT_EQ(b.receive(6, 2s), forNobody);
    const double ms = duration<double, std::milli>(steady_clock::now() - sent).count();
    EXPECT_GE(ms, 6 * 1.0417 - 0.5) << "faster than 9600 baud";
    EXPECT_EQ(c.receive(6, 2s), forNobody);
    EXPECT_EQ(a.receive(6, 2s), forNobody) << "the one-wire bus echoes";
    EXPECT_EQ(a.receive(1, 200ms), "") << "the radio answered a frame for someone else";
}

TEST_F(SharedBus, WithoutEchoTheSenderHearsNothingOfItsOwn) {
    start({"--no-echo"}, 2);
    Port a(links[0]), b(links[1]);
    a.send(forNobody);
    EXPECT_EQ(b.receive(6, 2s), forNobody);
    EXPECT_EQ(a.receive(1, 200ms), "");
}

TEST_F(SharedBus, TheRadioAnswersWhatIsAddressedToIt) {
    start({"--radio", "A2", "--baud", "115200"}, 2);
    Port a(links[0]), b(links[1]);
    const std::string request = bytes({0xFE, 0xFE, 0xA2, 0xE0, 0x19, 0x00, 0xFD});
    a.send(request);
    const std::string answer = bytes({0xFE, 0xFE, 0xE0, 0xA2, 0x19, 0x00, 0xA2, 0xFD});
    EXPECT_EQ(b.receive(request.size() + answer.size(), 2s), request + answer);
}

// Two senders at once: the wire carries the AND of their bytes, aligned or a byte apart as
// their writes fell into byte times, and the radio answers nothing but the jammer.
TEST_F(SharedBus, OverlappingFramesCollideAndTheRadioJams) {
    start({"--baud", "9600"});
    Port a(links[0]), b(links[1]), c(links[2]);
    const std::string first = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    const std::string second = bytes({0xFE, 0xFE, 0x94, 0xE1, 0x03, 0xFD});
    a.send(first);
    b.send(second);
    const std::string heard = c.receive(first.size() + 3 + 1, 1s);
    const auto anded = [&](std::size_t shiftFirst, std::size_t shiftSecond) {
        std::string wire;
        for (std::size_t i = 0; i < std::max(first.size() + shiftFirst, second.size() + shiftSecond); ++i) {
            unsigned byte = 0xFF;
            if (i >= shiftFirst && i - shiftFirst < first.size()) byte &= static_cast<unsigned char>(first[i - shiftFirst]);
            if (i >= shiftSecond && i - shiftSecond < second.size()) byte &= static_cast<unsigned char>(second[i - shiftSecond]);
            wire.push_back(static_cast<char>(byte));
        }
        return wire + "\xFC\xFC\xFC";
    };
    EXPECT_TRUE(heard == anded(0, 0) || heard == anded(0, 1) || heard == anded(1, 0)) << testing::PrintToString(heard);
    EXPECT_EQ(c.receive(1, 200ms), "") << "the radio answered a garbled frame";
}

// The bus hands the wire's bytes over a batch at a time, each no earlier than its time, and
// reckons each batch as it begins. A port that starts to write while the last of
// another's frame is reckoned still meets it: here the frame is two first batches long, and
// the second port writes as soon as the first batch is heard. A machine that reacts within
// the millisecond the second batch lasts sees the frames collide; a slower one sees them
// follow each other, and the rounds go on until a few have collided.
TEST_F(SharedBus, APortThatWritesBeforeTheLastOfAFrameIsOnTheWireCollidesWithIt) {
    start({"--baud", "115200"});
    Port a(links[0]), b(links[1]), c(links[2]);
    std::size_t batch = 1 << 12;  // how many bytes the first read gets: the least of a few tries
    for (int i = 0; i < 5; ++i) {
        a.send(std::string(100, '\x01'));  // for nobody
        const std::string first = c.receiveChunk(1s);
        batch = std::min(batch, first.size());
        c.receive(100 - first.size(), 1s);
        a.receive(100, 1s);  // the echoes
        b.receive(100, 1s);
    }
    // Two first batches; 24 bytes, two milliseconds, where the bytes come one by one.
    std::string frame = bytes({0xFE, 0xFE, 0x98, 0xE0});
    frame.append(2 * std::max<std::size_t>(batch, 12) - frame.size() - 1, '\x55');
    frame += '\xFD';
    const std::string other = bytes({0xFE, 0xFE, 0x98, 0xE1, 0x03, 0xFD});
    int rounds = 0, collided = 0;
    for (; rounds < 40 && collided < 3; ++rounds) {
        a.send(frame);
        const std::string first = c.receiveChunk(1s);
        b.send(other);
        const std::string heard = first + c.receive(1 << 12, 100ms);
        a.receive(1 << 12, 10ms);
        b.receive(1 << 12, 10ms);
        if (first.size() != batch) continue;  // read late: the second port wrote later than meant
        if (heard.find("\xFC\xFC\xFC") != std::string::npos) {
            ++collided;
        } else {
            EXPECT_EQ(heard, frame + other) << "round " << rounds;
        }
    }
    EXPECT_EQ(collided, 3) << "in " << rounds << " rounds with frames of " << frame.size() << " bytes";
}

TEST_F(SharedBus, APortThatNobodyHasOpenLosesWhatItWouldHaveHeard) {
    start({"--baud", "115200"});
    Port a(links[0]), b(links[1]);
    a.send(forNobody);
    EXPECT_EQ(b.receive(6, 2s), forNobody);
    Port c(links[2]);
    EXPECT_EQ(c.receive(1, 100ms), "") << "old bytes for an unplugged port";
    const std::string next = bytes({0xFE, 0xFE, 0x98, 0xE0, 0x04, 0xFD});
    a.send(next);
    EXPECT_EQ(c.receive(6, 2s), next);
}

TEST_F(SharedBus, EndsAfterTheFramesCountedWithTheSessionControllerPolling) {
    start({"--session", "4", "--count", "6", "--baud", "115200"}, 1);
    Port listener(links[0]);
    const std::string heard = listener.receive(1 << 16, 4s);  // the bus ends within that
    const int status = bus->wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(heard.find(bytes({0xFE, 0xFE, 0xE0, 0x94})), std::string::npos) << "the radio answered the controller";
    for (const std::string& link : links) EXPECT_FALSE(exists(link));
    bus.reset();
}

// The frames in bus bytes, each from its first FE to its FD; anything else is kept as it
// came, so that a jammer or a garbled byte shows.
std::vector<std::string> framesIn(const std::string& wire) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < wire.size();) {
        const std::size_t end = wire.find('\xFD', at);
        if (end == std::string::npos) {
            frames.push_back(wire.substr(at));
            break;
        }
        frames.push_back(wire.substr(at, end + 1 - at));
        at = end + 1;
    }
    return frames;
}

// A frame's addresses, after its preamble: to, then from.
std::pair<int, int> addresses(const std::string& frame) {
    const std::size_t body = frame.find_first_not_of('\xFE');
    if (body == std::string::npos || body + 2 > frame.size()) return {-1, -1};
    return {static_cast<unsigned char>(frame[body]), static_cast<unsigned char>(frame[body + 1])};
}

const std::string readId = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x19, 0x00, 0xFD});
const std::string idAnswer = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD});
const std::string okAnswer = bytes({0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD});

// A shell script's way: open, write, close. The bus takes the frame at once, and nothing of it
// is left in the port for the next program that opens it.
TEST_F(SharedBus, AFrameWrittenByAPortThatClosesAtOnceIsOnTheWireAtOnceAndNeverAgain) {
    start({"--baud", "115200"}, 2);
    Port b(links[1]);
    const ShellRun run = shell("printf '\\376\\376\\230\\340\\003\\375' > '" + links[0] + "'");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(b.receive(6, 1s), forNobody);
    Port a(links[0]);
    EXPECT_EQ(b.receive(1, 300ms), "") << "the frame came again when the port was opened";
    EXPECT_EQ(a.receive(1, 100ms), "") << "old bytes for a port opened again";
    a.send(forNobody);
    EXPECT_EQ(b.receive(6, 1s), forNobody);
}

// The collision of bytes outside any frame is jammed, and garbles no frame that follows.
TEST_F(SharedBus, ACollisionBetweenFramesLeavesTheNextRequestAnswered) {
    start({"--baud", "9600"});
    Port a(links[0]), b(links[1]), c(links[2]);
    a.send(bytes({0x00, 0x00, 0x00}));
    b.send(bytes({0x01, 0x01, 0x01}));
    const std::string collided = c.receiveUntil("\xFC\xFC\xFC", 1s);
    ASSERT_EQ(collided.substr(collided.size() - 3), "\xFC\xFC\xFC") << testing::PrintToString(collided);
    EXPECT_GE(collided.size(), 6u) << "the AND of both: " << testing::PrintToString(collided);
    c.send(readId);
    EXPECT_EQ(c.receive(readId.size() + idAnswer.size(), 1s), readId + idAnswer);
}

// The radio's own answer garbled by a port that writes into it: the radio stops at the
// garbled byte, jams, and sends the answer again whole once the wire is quiet. At 300 baud a
// byte lasts 33 ms, time enough for the test to write into the answer it hears beginning.
TEST_F(SharedBus, ARadioAnswerThatCollidesIsCutJammedAndSentAgainWhole) {
    start({"--baud", "300"});
    Port a(links[0]), b(links[1]), c(links[2]);
    a.send(readId);
    const std::string begun = readId + idAnswer.substr(0, 3);
    ASSERT_EQ(c.receiveUntil(begun, 3s), begun);
    b.send(bytes({0x01}));  // unlike every byte of the answer
    const std::string rest = c.receiveUntil("\xFC\xFC\xFC" + idAnswer, 4s);
    const std::size_t jam = rest.find("\xFC\xFC\xFC");
    ASSERT_NE(jam, std::string::npos) << testing::PrintToString(rest);
    // The answer as far as it went, the byte that collided, the jammer, the answer again.
    ASSERT_GE(jam, 1u) << testing::PrintToString(rest);
    const std::size_t garbled = 3 + jam - 1;
    ASSERT_LT(garbled, idAnswer.size()) << "the answer went on after the collision " << testing::PrintToString(rest);
    EXPECT_EQ(rest.substr(0, jam - 1), idAnswer.substr(3, jam - 1)) << testing::PrintToString(rest);
    const std::string anded(1, static_cast<char>(idAnswer[garbled] & 0x01));
    EXPECT_EQ(rest.substr(jam - 1), anded + "\xFC\xFC\xFC" + idAnswer) << testing::PrintToString(rest);
    EXPECT_EQ(c.receive(1, 300ms), "") << "more than the answer again";
}

// Two requests in one write follow each other on the wire without a gap: the radio waits for
// the second to end before it answers the first.
TEST_F(SharedBus, BackToBackRequestsAreAnsweredInTurnWithoutAJam) {
    start({"--baud", "9600"}, 2);
    Port a(links[0]), b(links[1]);
    const std::string readPtt = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, 0xFD});
    a.send(readId + readPtt);
    const std::string heard = b.receive(1 << 10, 500ms);
    const std::vector<std::string> frames = framesIn(heard);
    ASSERT_EQ(frames.size(), 4u) << testing::PrintToString(heard);
    EXPECT_EQ(frames[0] + frames[1], readId + readPtt);
    EXPECT_EQ(frames[2], idAnswer);
    EXPECT_EQ(frames[3].substr(0, 6), bytes({0xFE, 0xFE, 0xE0, 0x94, 0x1C, 0x00})) << "the PTT answer";
}

// A polite controller writes its next command a few milliseconds after the OK: the transceive
// broadcasts that a set brings wait for a longer quiet, and so never cut into it.
TEST_F(SharedBus, AControllerThatWritesSoonAfterOkIsNeverJammedByBroadcasts) {
    start({"--baud", "19200"}, 2);
    Port controller(links[0]), listener(links[1]);
    int slowGaps = 0;  // the test itself too slow to be polite: a broadcast may go first
    for (int i = 0; i < 12; ++i) {
        const int hundreds = 10 + i;  // 14.100 to 14.210 MHz: each set a change, each broadcast
        const std::string set = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, hundreds / 10 * 16 + hundreds % 10, 0x14, 0x00, 0xFD});
        controller.send(set);
        const std::string got = controller.receiveUntil(okAnswer, 1s);
        const auto okAt = steady_clock::now();
        ASSERT_NE(got.find(okAnswer), std::string::npos) << i << testing::PrintToString(got);
        std::this_thread::sleep_for(3ms);
        if (steady_clock::now() - okAt > 20ms) ++slowGaps;
    }
    const std::string heard = listener.receive(1 << 12, 700ms);
    int jams = 0, broadcasts = 0;
    for (const std::string& frame : framesIn(heard)) {
        if (frame.find("\xFC\xFC\xFC") != std::string::npos) ++jams;
        if (addresses(frame) == std::pair<int, int>{0x00, 0x94}) ++broadcasts;
    }
    EXPECT_LE(jams, slowGaps) << testing::PrintToString(heard);
    EXPECT_GE(broadcasts, 1) << "the changes were never broadcast";
}

// At 300 baud a request and its answer take longer than the controller's pause between polls:
// it still asks only once the answer has come.
TEST_F(SharedBus, TheSessionControllerWaitsForEachAnswerBeforeItAsksAgain) {
    start({"--session", "1", "--baud", "300"}, 1);
    Port listener(links[0]);
    const std::string heard = listener.receive(1 << 12, 4s);
    int askedAgain = 0, unasked = 0, jams = 0, answers = 0;
    bool asking = false;
    for (const std::string& frame : framesIn(heard)) {
        if (frame.find('\xFC') != std::string::npos) ++jams;
        const auto [to, from] = addresses(frame);
        if (from == 0xE0 && to == 0x94) {
            askedAgain += asking ? 1 : 0;
            asking = true;
        } else if (from == 0x94 && to == 0xE0) {
            unasked += asking ? 0 : 1;
            answers += asking ? 1 : 0;
            asking = false;
        }
    }
    EXPECT_EQ(askedAgain, 0) << "asked again before the answer";
    EXPECT_EQ(jams, 0);
    EXPECT_EQ(unasked, 0) << "answers nobody was waiting for";
    EXPECT_GE(answers, 2);
    if (HasFailure()) ADD_FAILURE() << "the wire: " << testing::PrintToString(heard);
}

// A stopped bus (SIGSTOP, or a machine too loaded to run it) goes on at its rate afterwards:
// the time it lost is not made up in a burst.
TEST_F(SharedBus, AfterAStallTheWireGoesOnAtItsRateWithoutABurst) {
    start({"--baud", "9600"}, 2);
    Port a(links[0]), b(links[1]);
    a.send(std::string(3000, '\x01'));  // 3 s of wire for nobody
    EXPECT_GT(b.receive(1 << 12, 300ms).size(), 100u);
    bus->signal(SIGSTOP);
    b.receive(1 << 12, 100ms);  // what was on its way
    std::this_thread::sleep_for(1s);
    const auto continued = steady_clock::now();
    bus->signal(SIGCONT);
    const std::size_t burst = b.receive(1 << 12, 100ms).size();
    // The time this test took to read counts, as it may be more than 100 ms on a loaded machine.
    const double ms = duration<double, std::milli>(steady_clock::now() - continued).count();
    EXPECT_LT(burst, 0.96 * ms + 104) << "bytes in " << ms << " ms: 100 ms at 9600 baud carry 96 bytes";
    EXPECT_GT(burst, 0u);
}

// With --count the bus ends once the wire is quiet and the last answer is delivered: a reader
// that reads it late still gets it before the port closes.
TEST_F(SharedBus, WithACountTheLastAnswerReachesAReaderThatReadsLate) {
    start({"--count", "1", "--baud", "115200"}, 2);
    Port a(links[0]), b(links[1]);
    a.send(readId);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(b.receive(readId.size() + idAnswer.size(), 10s), readId + idAnswer);
    a.close();
    b.close();
    const int status = bus->wait(5s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const std::string& link : links) EXPECT_FALSE(exists(link));
    bus.reset();
}

// rigctl and rigctld, hamlib's own tools, as a user runs them against an IC-7300 (model 3073).
std::string rigctl(const std::string& port, const std::string& commands) {
    return "timeout 60 rigctl -m 3073 -r " + port + " -s 19200 " + commands + " 2>/dev/null";
}

class WithHamlib : public SharedBus {
protected:
    void SetUp() override {
        if (!installed("rigctl") || !installed("rigctld")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
    }
};

TEST_F(WithHamlib, RigctlSetsAndReadsBackAndVestrelListsEveryFrameOnce) {
    start({});
    PseudoTerminal userTerminal;
    MonitorProcess vestrel({"19200", links[2]}, userTerminal);
    ASSERT_TRUE(vestrel.waitForOutput("Hit any key to quit\n"));
    const ShellRun run = shell(rigctl(links[0], "F 14250000 f M CW 500 m T 1 t T 0 t V VFOB F 7100000 f V VFOA f S 1 VFOB s"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "14250000\nCW\n500\n1\n0\n7100000\n14250000\n1\nVFOB\n");
    EXPECT_TRUE(listingSettles([&] { return vestrel.output(); }));  // the broadcasts too
    userTerminal.send("q");
    ASSERT_EQ(vestrel.wait(), 0);

    // Vestrel's listing, decoded: every frame whole and once, each request answered.
    const std::string capture = temporaryPath("rigctl.txt");
    FILE* file = std::fopen(capture.c_str(), "w");
    std::fputs(vestrel.output().c_str(), file);
    std::fclose(file);
    const ShellRun decoded = shell("'" + decoder + "' --json --summary '" + capture + "'");
    EXPECT_EQ(decoded.status, 0);
    for (std::size_t at = decoded.output.find("\"warnings\""); at != std::string::npos;
         at = decoded.output.find("\"warnings\"", at + 1)) {
        ADD_FAILURE() << decoded.output.substr(decoded.output.rfind('\n', at) + 1, 400);
    }
    EXPECT_EQ(decoded.output.find("{\"kind\":\"noise\""), std::string::npos) << decoded.output;
    EXPECT_NE(decoded.output.find("\"meaning\":\"set selected VFO frequency 14.250.000 MHz\",\"role\":\"request\""),
              std::string::npos);
    EXPECT_NE(decoded.output.find("\"meaning\":\"selected VFO frequency 14.250.000 MHz\",\"role\":\"answer\""),
              std::string::npos);
    EXPECT_NE(decoded.output.find("\"meaning\":\"set PTT on (transmit)\",\"role\":\"request\",\"ptt\":true"), std::string::npos);
    EXPECT_NE(decoded.output.find("\"unanswered\":{},\"unasked\":{}"), std::string::npos) << decoded.output;
    std::string previous;
    for (std::size_t at = 0, end; (end = decoded.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = decoded.output.substr(at, end - at);
        if (line.find("\"role\":\"request\"") != std::string::npos) {
            EXPECT_NE(line, previous) << "a frame listed twice";
        }
        previous = line;
    }
    std::remove(capture.c_str());
}

// hamlib's rigctl as each model's client, on the simulator playing that model: a script of
// sets and reads (frequency, mode, split with the transmit VFO, PTT) answered as rigctl
// expects, and the decoder's last radio event what rigctl read back, transmit frequency too.
struct ModelRun {
    const char* model;
    const char* hamlib;
    const char* address;
    const char* receive;
    const char* transmit;
    const char* splitVfo;  // how rigctl names the transmit VFO on this model
};

void PrintTo(const ModelRun& run, std::ostream* os) { *os << run.model; }

class EachModel : public SharedBus, public ::testing::WithParamInterface<ModelRun> {
protected:
    void SetUp() override {
        if (!installed("rigctl")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
    }
};

TEST_P(EachModel, RigctlIsAnsweredAndTheDecoderFollowsTheRadioTransmitFrequencyIncluded) {
    const ModelRun& run = GetParam();
    start({"--model", run.model});
    PseudoTerminal userTerminal;
    MonitorProcess vestrel({"19200", links[2]}, userTerminal);
    ASSERT_TRUE(vestrel.waitForOutput("Hit any key to quit\n"));
    const ShellRun rigctl = shell(std::string("timeout 60 rigctl -m ") + run.hamlib + " -r " + links[0] +
                                  " -s 19200 F " + run.receive + " f M USB 2400 m S 1 VFOB I " + run.transmit +
                                  " s i T 1 t T 0 t 2>/dev/null");
    EXPECT_EQ(rigctl.status, 0);
    EXPECT_EQ(rigctl.output, std::string(run.receive) + "\nUSB\n2400\n1\n" + run.splitVfo + "\n" + run.transmit + "\n1\n0\n");
    EXPECT_TRUE(listingSettles([&] { return vestrel.output(); }));
    userTerminal.send("q");
    ASSERT_EQ(vestrel.wait(), 0);

    const std::string capture = temporaryPath(std::string("rigctl-") + run.model + ".txt");
    FILE* file = std::fopen(capture.c_str(), "w");
    std::fputs(vestrel.output().c_str(), file);
    std::fclose(file);
    const ShellRun decoded = shell("'" + decoder + "' --json --summary '" + capture + "'");
    std::remove(capture.c_str());
    EXPECT_EQ(decoded.status, 0);
    // Every request answered, none unasked, and nothing warned of but hamlib's read of the
    // power state (a bare 18, which the guides do not list).
    EXPECT_NE(decoded.output.find("\"unanswered\":{},\"unasked\":{}"), std::string::npos) << decoded.output;
    std::string last;
    for (std::size_t at = 0, end; (end = decoded.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = decoded.output.substr(at, end - at);
        if (line.find("\"warnings\"") != std::string::npos && line.find("\"command\":\"18\"") == std::string::npos) {
            ADD_FAILURE() << line;
        }
        if (line.rfind("{\"kind\":\"radio\",\"address\":\"" + std::string(run.address) + "\"", 0) == 0) last = line;
    }
    for (const std::string& field : {std::string(",\"frequency_hz\":") + run.receive + ",", std::string("\"mode\":\"USB\""),
                                     std::string("\"ptt\":false"), std::string("\"split\":true"),
                                     std::string("\"tx_frequency_hz\":") + run.transmit + ","}) {
        EXPECT_NE(last.find(field), std::string::npos) << field << " not in " << last;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, EachModel,
                         ::testing::Values(ModelRun{"IC-705", "3085", "A4", "14250000", "14260000", "VFOB"},
                                           ModelRun{"IC-9700", "3081", "A2", "145100000", "145200000", "VFOB"},
                                           ModelRun{"IC-7610", "3078", "98", "14250000", "14260000", "Sub"}),
                         [](const auto& info) { return std::string(info.param.hamlib); });

// Two programs at E0 on one bus hear each other's answers, as on a real one, and misread some:
// neither may hang, and the bus serves normally afterwards.
TEST_F(WithHamlib, TwoRigctlAtOnceNeitherHangsAndTheBusServesAfterwards) {
    start({});
    PseudoTerminal userTerminal;
    const std::string capture = temporaryPath("two-rigctl.txt");
    MonitorProcess::Options toFile;
    FILE* file = std::fopen(capture.c_str(), "w");
    std::fclose(file);
    toFile.outputFile = capture.c_str();
    MonitorProcess vestrel({"19200", links[2]}, userTerminal, toFile);
    const auto heard = [&] {
        std::ifstream written(capture);
        return std::string(std::istreambuf_iterator<char>(written), {});
    };
    const auto listed = [&] { return heard().find("Hit any key to quit") != std::string::npos; };  // the port is open
    for (int i = 0; i < 2000 && !listed(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(listed());
    const std::string commands = "F 14100000 f M USB 2400 f m f";
    ShellRun second{-1, ""};
    std::thread other([&] { second = shell(rigctl(links[1], commands)); });
    const ShellRun first = shell(rigctl(links[0], commands));
    other.join();
    EXPECT_NE(first.status, 124) << "rigctl hung";
    EXPECT_NE(second.status, 124) << "rigctl hung";
    // The radio tells its new state once the wire has been quiet a while; the next rigctl waits
    // for that, lest it collide with it. (Should the listing end in a jam, it waits the 10 s.)
    listingSettles(heard, 10s);
    const ShellRun after = shell(rigctl(links[0], "F 14074000 f"));
    EXPECT_EQ(after.output, "14074000\n");
    userTerminal.send("q");
    EXPECT_EQ(vestrel.wait(), 0);

    // What the decoder makes of it: collisions, and answers that E0 had given up on.
    const ShellRun decoded = shell("'" + decoder + "' --json --summary '" + capture + "'");
    const std::string summary = decoded.output.substr(decoded.output.rfind("{\"kind\":\"summary\""));
    EXPECT_TRUE(summary.find("\"jams\":0,") == std::string::npos ||
                summary.find("\"unasked\":{}") == std::string::npos)
        << summary;
    std::remove(capture.c_str());
}

TEST_F(WithHamlib, RigctldServesANetworkClient) {
    start({});
    const int port = freePort();
    ASSERT_NE(port, 0);
    PseudoTerminal daemonTerminal;
    MonitorProcess::Options running;
    running.program = "/usr/bin/rigctld";
    MonitorProcess daemon({"-m", "3073", "-r", links[0], "-s", "19200", "-t", std::to_string(port)}, daemonTerminal, running);
    // rigctld listens once it has opened the radio, which takes a while on a loaded machine: the
    // client tries again until then, for as long as rigctld runs.
    const std::string answers = "21074000\nUSB\n2400\n";
    ShellRun client{-1, ""};
    for (auto end = std::chrono::steady_clock::now() + 30s;
         client.output != answers && std::chrono::steady_clock::now() < end && daemon.wait(0ms) == -1;) {
        std::this_thread::sleep_for(100ms);
        client = shell("timeout 20 rigctl -m 2 -r localhost:" + std::to_string(port) + " F 21074000 M USB 2400 f m 2>/dev/null");
    }
    EXPECT_EQ(client.output, answers) << "rigctld " << (daemon.wait(0ms) == -1 ? "runs" : "has ended") << ": "
                                      << daemon.output() << daemon.errors();
    daemon.signal(SIGTERM);
}

}  // namespace
