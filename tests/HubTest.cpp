// vestrel-hub end to end: the simulated radio's port (vestrel-sim --bus, with its echo or
// without, as a CI-V jack or a USB port), the hub on it, and real programs on the hub's
// links: hamlib's rigctl, and test ports that misbehave.

#include "support/Eventually.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"
#include "support/Tshark.h"

#include "FrameSplitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <set>
#include <random>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string hubProgram = VESTREL_HUB;

// A record's packets: the interface's name, which way, the bytes.
struct RecordPacket {
    std::string port;
    std::uint32_t direction;  // 1 into the hub, 2 out of it
    std::string bytes;
    std::string comment;
};
struct RecordContents {
    std::vector<RecordPacket> packets;
    bool whole = true;
};

RecordContents readRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    RecordContents contents;
    std::vector<std::string> names;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, file.data() + at, 4);
        return value;
    };
    const auto u16 = [&](std::size_t at) {
        std::uint16_t value;
        std::memcpy(&value, file.data() + at, 2);
        return value;
    };
    std::size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 12 || u32(at + 4) < 12 || at + u32(at + 4) > file.size()) {
            contents.whole = false;
            break;
        }
        const std::uint32_t type = u32(at), length = u32(at + 4);
        // Options from start up to the block's trailing length.
        const auto options = [&](std::size_t start, auto&& take) {
            for (std::size_t option = start; option + 4 <= at + length - 4;) {
                const std::uint16_t code = u16(option), size = u16(option + 2);
                if (code == 0) break;
                take(code, file.substr(option + 4, size));
                option += 4 + ((size + 3u) & ~3u);
            }
        };
        if (type == 1) {
            std::string name;
            options(at + 16, [&](std::uint16_t code, const std::string& value) {
                if (code == 2) name = value;
            });
            names.push_back(name);
        } else if (type == 6) {
            RecordPacket packet;
            const std::uint32_t interface = u32(at + 8), captured = u32(at + 20);
            packet.port = interface < names.size() ? names[interface] : "?";
            // Behind the exported-PDU tags: the protocol's name, then the end of the tags.
            const std::size_t data = at + 28;
            const std::size_t nameSize = (static_cast<unsigned char>(file[data + 2]) << 8) |
                                         static_cast<unsigned char>(file[data + 3]);
            const std::size_t tags = 4 + nameSize + 4;
            packet.bytes = file.substr(data + tags, captured - tags);
            packet.direction = 0;
            options(data + ((captured + 3u) & ~3u), [&](std::uint16_t code, const std::string& value) {
                if (code == 2 && value.size() == 4) std::memcpy(&packet.direction, value.data(), 4);
                if (code == 1) packet.comment = value;
            });
            contents.packets.push_back(packet);
        }
        at += length;
    }
    return contents;
}

// Whether bytes are whole frames and nothing else.
bool onlyWholeFrames(const std::string& bytes, std::string& why) {
    struct Check : civ::FrameSplitter::Sink {
        std::string problem;
        void frame(const civ::Frame& frame) override {
            if (frame.end != civ::FrameEnd::Complete) problem = "a frame cut short";
        }
        void jam(std::size_t) override { problem = "a jam"; }
        void noise(const civ::Noise&) override { problem = "stray bytes"; }
    } check;
    civ::FrameSplitter splitter(check);
    splitter.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    splitter.finish();
    why = check.problem;
    return why.empty();
}

// The name the hub gives a port: the path's file name.
std::string shownName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string rigctl(const std::string& port, const std::string& commands) {
    return "timeout 60 rigctl -m 3073 -r " + port + " -s 19200 " + commands + " 2>/dev/null";
}

const std::string readFrequency = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});

// The simulated radio on a bus of two ports, the radio's (for the hub) and a listener's, and
// the hub with a link for each program.
class HubPorts : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        radioLink = temporaryPath("radio");
        listenLink = temporaryPath("listen");
        startRadio();
    }
    void startRadio(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--bus", "--link", radioLink, "--link", listenLink});
        if (!echo()) options.push_back("--no-echo");
        MonitorProcess::Options running;
        running.program = simulator;
        radio = std::make_unique<MonitorProcess>(options, radioTerminal, running);
        ASSERT_TRUE(waitFor(radioLink) && waitFor(listenLink)) << radio->errors();
    }
    void startHub(int programs, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"19200", radioLink});
        for (int program = 0; program < programs; ++program) {
            links.push_back(temporaryPath("program-" + std::to_string(program)));
            options.insert(options.end(), {"--link", links.back()});
        }
        record = temporaryPath("hub.pcapng");
        options.insert(options.end(), {"-w", record});
        MonitorProcess::Options running;
        running.program = hubProgram;
        hub = std::make_unique<MonitorProcess>(options, hubTerminal, running);
        for (const std::string& link : links) ASSERT_TRUE(waitFor(link)) << hub->errors();
    }
    // Ends the hub as a user does; its summary on standard error.
    std::string stopHub() {
        hub->signal(SIGTERM);
        const int status = hub->wait(10s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << hub->errors();
        for (const std::string& link : links) EXPECT_FALSE(exists(link)) << link << " is left behind";
        return hub->errors();
    }
    void TearDown() override {
        if (hub) hub->signal(SIGTERM), hub->wait(10s);
        if (radio) radio->signal(SIGTERM), radio->wait(5s);
        std::remove(record.c_str());
    }
    bool echo() const { return GetParam(); }

    PseudoTerminal radioTerminal, hubTerminal;
    std::unique_ptr<MonitorProcess> radio, hub;
    std::string radioLink, listenLink, record;
    std::vector<std::string> links;
};

class HubWithHamlib : public HubPorts {
protected:
    void SetUp() override {
        if (!installed("rigctl")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
        HubPorts::SetUp();
    }
};

// Two programs at E0 at once, each reading back what it set while the other sets something
// else: every answer right, none lost, each to its asker alone.
TEST_P(HubWithHamlib, TwoRigctlAtOnceEachGetsItsOwnAnswers) {
    startHub(2);
    std::string frequencies, modes;
    for (int round = 0; round < 4; ++round) {
        frequencies += " F " + std::to_string(14100000 + round * 1000) + " f";
        modes += round % 2 ? " M USB 2400 m" : " M CW 500 m";
    }
    ShellRun second{-1, ""};
    std::thread other([&] { second = shell(rigctl(links[1], modes)); });
    const ShellRun first = shell(rigctl(links[0], frequencies));
    other.join();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, "14100000\n14101000\n14102000\n14103000\n");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "CW\n500\nUSB\n2400\nCW\n500\nUSB\n2400\n");
    const std::string summary = stopHub();
    for (const std::string& line : lines(summary)) {
        if (line.find(" requests, ") == std::string::npos) continue;
        EXPECT_NE(line.find(", 0 without answer"), std::string::npos) << line;
        EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
    }

    // Each answer the radio gave went to its asker alone: out of the hub on the link whose
    // request went to the radio last (rigctl asks once at a time, so its last frame in is the
    // request it waits on), or that asked the same read while it was awaited.
    const RecordContents contents = readRecord(record);
    EXPECT_TRUE(contents.whole);
    std::size_t answers = 0;
    std::map<std::string, std::string> asking;  // program: its last frame in
    std::set<std::string> askers;                // of the request last sent to the radio
    std::string lastSent;
    for (const RecordPacket& packet : contents.packets) {
        const bool program = packet.port.find("program-") != std::string::npos;
        if (program && packet.direction == 1) {
            asking[packet.port] = packet.bytes;
            if (packet.bytes == lastSent) askers.insert(packet.port);  // a read joined while it is awaited
        }
        if (!program && packet.direction == 2) {
            lastSent = packet.bytes;
            askers.clear();
            for (const auto& [name, last] : asking) {
                if (last == packet.bytes) askers.insert(name);
            }
        }
        const bool toController = packet.bytes.size() > 3 && static_cast<unsigned char>(packet.bytes[2]) == 0xE0;
        const bool fromRadio = packet.bytes.size() > 3 && static_cast<unsigned char>(packet.bytes[3]) == 0x94;
        if (program && packet.direction == 2 && toController && fromRadio) {
            ++answers;
            EXPECT_EQ(askers.count(packet.port), 1u) << packet.port << " got an answer it did not ask for";
        }
    }
    EXPECT_GT(answers, 20u);
}

// A program that asks and closes its port before the answer: the answer goes nowhere, not to
// the next program on that link, and the other program is served as before.
TEST_P(HubWithHamlib, AProgramThatClosesWithARequestInFlightLeavesNothingBehind) {
    // Without the radio's broadcasts of its changes, which go to every program.
    radio->signal(SIGTERM);
    radio->wait(5s);
    startRadio({"--transceive", "off"});
    startHub(2);
    {
        Port leaving(links[0]);
        // To an address nobody has: it stays in flight for the whole answer wait.
        leaving.send(bytes({0xFE, 0xFE, 0x98, 0xE0, 0x03, 0xFD}) + readFrequency);
    }
    const ShellRun other = shell(rigctl(links[1], "F 7074000 f"));
    EXPECT_EQ(other.output, "7074000\n");
    Port next(links[0]);
    EXPECT_EQ(next.receive(1, 1s), "") << "the next program on the link got what was meant for the last";
    next.send(readFrequency);
    EXPECT_EQ(next.receive(11, 2s).substr(echo() ? 6 : 0, 5), bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03}));
}

// Random bytes from one program: nothing but whole frames go to the radio's port, and the
// other program is served.
TEST_P(HubWithHamlib, RandomBytesFromAProgramReachTheRadioOnlyAsWholeFrames) {
    // Random bytes make whole frames now and then, to addresses nobody has: each holds the
    // radio for the answer wait, shorter here than by default, as an operator would set it.
    startHub(2, {"--answer-wait", "100"});
    std::atomic<bool> going{true};
    std::thread noisy([&] {
        Port port(links[0]);
        std::mt19937 random(7);
        while (going) {
            std::string junk(64, '\0');
            // Never the radio's address nor everyone's: a random frame that happened to set
            // the radio's mode between rigctl's set and read would change what it reads.
            for (char& byte : junk) {
                byte = static_cast<char>(random() & 0xFF);
                if (byte == '\x94' || byte == '\0') ++byte;
            }
            port.send(junk);
            port.receive(4096, 5ms);
        }
    });
    const ShellRun other = shell(rigctl(links[1], "F 14074000 f M USB 2400 m f"));
    going = false;
    noisy.join();
    EXPECT_EQ(other.output, "14074000\nUSB\n2400\n14074000\n");
    const std::string summary = stopHub();
    EXPECT_NE(summary.find("stray bytes"), std::string::npos) << summary;
    // What the hub wrote to the radio's port, packet by packet: each one whole frame. And
    // none of the noisy program's frames went to the other program (their echoes come late:
    // a long frame outlasts the answer wait). An echo garbled on the wire is the radio's
    // port saying something nobody wrote: that goes to every program.
    std::size_t sent = 0;
    std::set<std::string> noisyFrames;
    const std::string noisyName = shownName(links[0]), otherName = shownName(links[1]);
    for (const RecordPacket& packet : readRecord(record).packets) {
        if (packet.port == noisyName && packet.direction == 1) noisyFrames.insert(packet.bytes);
        if (packet.port == otherName && packet.direction == 2) {
            EXPECT_EQ(noisyFrames.count(packet.bytes), 0u) << "another program's frame: " << testing::PrintToString(packet.bytes);
        }
        if (packet.port != radioLink || packet.direction != 2) continue;
        ++sent;
        std::string why;
        EXPECT_TRUE(onlyWholeFrames(packet.bytes, why)) << why << ": " << testing::PrintToString(packet.bytes);
        EXPECT_EQ(packet.bytes.find('\xFD'), packet.bytes.size() - 1) << testing::PrintToString(packet.bytes);
    }
    EXPECT_GE(sent, 4u);
}

// One program writing requests flat out: its frames past 32 are dropped, and the other
// program is still served in turn.
TEST_P(HubWithHamlib, AProgramFloodingTheHubDoesNotStarveAnother) {
    startHub(2);
    std::atomic<bool> going{true};
    std::thread flood([&] {
        Port port(links[0]);
        std::string many;
        for (int i = 0; i < 100; ++i) many += readFrequency;
        while (going) {
            port.send(many);
            port.receive(1 << 16, 2ms);
        }
    });
    const auto began = steady_clock::now();
    const ShellRun other = shell(rigctl(links[1], "F 21074000 f M CW 500 m"));
    const double seconds = duration<double>(steady_clock::now() - began).count();
    going = false;
    flood.join();
    EXPECT_EQ(other.output, "21074000\nCW\n500\n");
    EXPECT_LT(seconds, 20) << "served, but only after a long wait";
    const std::string summary = stopHub();
    EXPECT_NE(summary.find("dropped"), std::string::npos) << summary;
}

// SIGTERM while every port is busy: the hub ends at once, the links go, the record is whole,
// and the radio's port is free for the next program.
TEST_P(HubWithHamlib, SigtermWithEveryPortBusyEndsCleanly) {
    char target[64] = {};
    ASSERT_GT(readlink(radioLink.c_str(), target, sizeof target - 1), 0);
    chmod(target, 0666);  // an ordinary user may open it, unless it is held for exclusive use
    startHub(2);
    std::atomic<bool> going{true};
    std::vector<std::thread> busy;
    for (int program = 0; program < 2; ++program) {
        // Not a test Port: its writes must succeed, and these go on as the hub goes.
        busy.emplace_back([&, program] {
            const int fd = ::open(links[static_cast<std::size_t>(program)].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char answer[256];
            while (going && fd >= 0) {
                if (::write(fd, readFrequency.data(), readFrequency.size()) < 0 && errno != EAGAIN) break;
                std::this_thread::sleep_for(2ms);
                while (::read(fd, answer, sizeof answer) > 0) {
                }
            }
            if (fd >= 0) ::close(fd);
        });
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(unprivilegedOpenError(radioLink), EBUSY) << "the hub does not hold the radio's port for itself";
    const auto stopped = steady_clock::now();
    const std::string summary = stopHub();
    EXPECT_LT(duration<double>(steady_clock::now() - stopped).count(), 3);
    going = false;
    for (std::thread& thread : busy) thread.join();
    EXPECT_EQ(unprivilegedOpenError(radioLink), 0) << "the radio's port is still held";
    const RecordContents contents = readRecord(record);
    EXPECT_TRUE(contents.whole);
    EXPECT_GT(contents.packets.size(), 10u);
}

// The radio's port gone and back (the simulator ended and started again on the same link):
// the programs' links stay, and the hub serves again.
TEST_P(HubWithHamlib, TheRadiosPortGoneAndBackKeepsTheLinks) {
    startHub(1);
    EXPECT_EQ(shell(rigctl(links[0], "F 3573000 f")).output, "3573000\n");
    radio->signal(SIGTERM);
    radio->wait(5s);
    EXPECT_TRUE(eventually([&] { return hub->errors().find("is gone") != std::string::npos; }, 5s)) << hub->errors();
    EXPECT_TRUE(exists(links[0]));
    startRadio();
    EXPECT_TRUE(eventually([&] { return hub->errors().find("is back") != std::string::npos; }, 5s)) << hub->errors();
    EXPECT_EQ(shell(rigctl(links[0], "F 3573000 f")).output, "3573000\n");
}

// An accessory on a serial port of its own, at its own rate: it hears every frame on the
// radio's wire once (a program's and the radio's answers), and its own request is answered
// to it alone.
TEST_P(HubWithHamlib, AnAccessoryHearsEveryFrameOnceAndGetsItsOwnAnswers) {
    PseudoTerminal accessory;
    {
        termios raw{};
        tcgetattr(accessory.slave(), &raw);
        cfmakeraw(&raw);
        tcsetattr(accessory.slave(), TCSANOW, &raw);
    }
    startHub(1, {"--device", accessory.path() + ":9600"});
    Port other(links[0]);
    EXPECT_EQ(shell(rigctl(links[0], "F 14074000 f")).output, "14074000\n");
    std::string heard;
    for (std::string chunk; !(chunk = accessory.receive(300ms)).empty();) heard += chunk;
    std::string why;
    EXPECT_TRUE(onlyWholeFrames(heard, why)) << why;
    const std::string set = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x25, 0x00, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    const std::string ok = bytes({0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD});
    const auto count = [&](const std::string& frame) {
        std::size_t found = 0;
        for (std::size_t at = heard.find(frame); at != std::string::npos; at = heard.find(frame, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count(set), 1u) << testing::PrintToString(heard);
    EXPECT_GE(count(ok), 1u) << testing::PrintToString(heard);
    EXPECT_EQ(count(readFrequency), 1u) << "the first frame, sent before the hub knew whether the port echoes";

    other.receive(4096, 300ms);  // what rigctl left unread
    const std::string ask = bytes({0xFE, 0xFE, 0x94, 0xE1, 0x03, 0xFD});
    accessory.send(ask);
    const std::string answer = bytes({0xFE, 0xFE, 0xE1, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    std::string got;
    for (std::string chunk; got.find(answer) == std::string::npos && !(chunk = accessory.receive(1s)).empty();) got += chunk;
    EXPECT_NE(got.find(answer), std::string::npos) << testing::PrintToString(got);
    EXPECT_EQ(got.find(ask) != std::string::npos, echo()) << "its own echo, where the port echoes";
    EXPECT_EQ(other.receive(4096, 300ms).find(answer), std::string::npos) << "another program got its answer";
    const std::string summary = stopHub();
    EXPECT_NE(summary.find(shownName(accessory.path()) + ": 1 request, 1 answer"), std::string::npos) << summary;
}

// A link opens for whoever may open the radio's port: it takes the port's group and that
// group's permissions, so that an ordinary user's program in the port's group (dialout) reads
// the radio through it, and one outside the group cannot open it.
TEST_P(HubWithHamlib, ALinkOpensForWhoeverMayOpenTheRadiosPort) {
    const group* dialout = getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "SKIPPED: this system has no group dialout";
    char target[64] = {};
    ASSERT_GT(readlink(radioLink.c_str(), target, sizeof target - 1), 0);
    ASSERT_EQ(chown(target, static_cast<uid_t>(-1), dialout->gr_gid), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(target, 0660), 0);
    startHub(1);
    struct stat link {};
    ASSERT_EQ(stat(links[0].c_str(), &link), 0);
    EXPECT_EQ(link.st_gid, dialout->gr_gid);
    EXPECT_EQ(link.st_mode & 0777, 0660u);
    if (geteuid() != 0) return;  // the users below are made by root only
    const auto asUser = [&](const std::string& groups) {
        return shell("setpriv --reuid=nobody --regid=nogroup " + groups + " " + rigctl(links[0], "F 7074000 f"));
    };
    const ShellRun inGroup = asUser("--groups=dialout");
    EXPECT_EQ(inGroup.status, 0);
    EXPECT_EQ(inGroup.output, "7074000\n");
    const ShellRun outside = asUser("--clear-groups");
    EXPECT_NE(outside.status, 0);
    EXPECT_EQ(outside.output, "");
}

// The whole frames in bytes, each from its first address byte to the byte before FD.
std::vector<std::string> framesIn(const std::string& bytes) {
    struct Collect : civ::FrameSplitter::Sink {
        std::vector<std::string> frames;
        void frame(const civ::Frame& frame) override {
            if (frame.end != civ::FrameEnd::Complete) return;
            std::string body{char(frame.to), char(frame.from), char(frame.command)};
            body.append(reinterpret_cast<const char*>(frame.data), frame.dataSize);
            frames.push_back(body);
        }
        void jam(std::size_t) override {}
        void noise(const civ::Noise&) override {}
    } collect;
    civ::FrameSplitter splitter(collect);
    splitter.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    splitter.finish();
    return collect.frames;
}

// A frame from the radio to everyone, as its transceive says a change: 00 frequency, 01 mode.
bool toldByTransceive(const std::string& frame) {
    return frame.size() > 3 && frame[0] == '\x00' && frame[1] == '\x94' && (frame[2] == '\x00' || frame[2] == '\x01');
}

std::string rawTerminal(PseudoTerminal& terminal) {
    termios raw{};
    tcgetattr(terminal.slave(), &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal.slave(), TCSANOW, &raw);
    return terminal.path();
}

// An accessory that follows the band (--device PATH,transceive) with the radio's transceive
// off: each change rigctl makes is told to it once, from the radio to everyone, as the
// radio's transceive would say it, and after the answer that confirmed it. Nobody else is
// ever told anything the radio did not say: not an accessory without ,transceive, not a
// program, not the radio.
TEST_P(HubWithHamlib, AnAccessoryThatFollowsTheBandIsToldEachChange) {
    radio->signal(SIGTERM);
    radio->wait(5s);
    startRadio({"--transceive", "off"});
    PseudoTerminal follower, plain;
    startHub(2, {"--device", rawTerminal(follower) + ":9600,transceive", "--device", rawTerminal(plain)});
    const std::string announced = follower.path() + " on " + follower.path() + " at 9600 baud, told the radio's changes";
    EXPECT_TRUE(eventually([&] { return hub->errors().find(announced) != std::string::npos; }, 5s)) << hub->errors();
    Port listening(links[1]);
    std::string followerHeard, plainHeard, listenerHeard;
    const auto drain = [&] {
        for (std::string chunk; !(chunk = follower.receive(300ms)).empty();) followerHeard += chunk;
        for (std::string chunk; !(chunk = plain.receive(100ms)).empty();) plainHeard += chunk;
        listenerHeard += listening.receive(1 << 16, 100ms);
    };
    EXPECT_EQ(shell(rigctl(links[0], "F 7074000 M USB 2400 F 14074000 M CW 500 f m")).output, "14074000\nCW\n500\n");
    drain();
    // Polls that find nothing changed tell nothing more.
    EXPECT_EQ(shell(rigctl(links[0], "f m f m")).output, "14074000\nCW\n500\n14074000\nCW\n500\n");
    drain();

    std::vector<std::uint64_t> frequencies;
    std::vector<int> modes;
    std::string last;
    for (const std::string& frame : framesIn(followerHeard)) {
        if (frame[0] == '\x00' && !toldByTransceive(frame)) {
            ADD_FAILURE() << "to everyone: " << testing::PrintToString(frame);
        }
        if (!toldByTransceive(frame)) continue;
        EXPECT_NE(frame, last) << "told twice: " << testing::PrintToString(frame);
        last = frame;
        if (frame[2] == '\x00') {
            ASSERT_EQ(frame.size(), 8u) << "an IC-7300's frequency is five bytes";
            std::uint64_t hertz = 0;
            for (std::size_t at = 7; at >= 3; --at) {
                const auto byte = static_cast<unsigned char>(frame[at]);
                hertz = hertz * 100 + (byte >> 4) * 10 + (byte & 0x0F);
            }
            frequencies.push_back(hertz);
        } else {
            modes.push_back(static_cast<unsigned char>(frame[3]));
        }
    }
    ASSERT_GE(frequencies.size(), 2u) << testing::PrintToString(followerHeard);
    EXPECT_EQ(std::vector<std::uint64_t>(frequencies.end() - 2, frequencies.end()),
              (std::vector<std::uint64_t>{7074000, 14074000}));
    ASSERT_GE(modes.size(), 2u) << testing::PrintToString(followerHeard);
    EXPECT_EQ(std::vector<int>(modes.end() - 2, modes.end()), (std::vector<int>{0x01, 0x03})) << "USB, then CW";
    for (const std::string& frame : framesIn(plainHeard)) {
        EXPECT_FALSE(toldByTransceive(frame)) << "an accessory without ,transceive was told a change";
    }
    EXPECT_FALSE(framesIn(plainHeard).empty()) << "it hears the wire";
    for (const std::string& frame : framesIn(listenerHeard)) {
        EXPECT_FALSE(toldByTransceive(frame)) << "a program was told a change";
    }
    stopHub();
    // On the radio's wire only what the programs sent, and in the record each frame the hub
    // said of its own on the follower's port, with a comment that says so.
    std::size_t ownInRecord = 0;
    for (const RecordPacket& packet : readRecord(record).packets) {
        const std::vector<std::string> frames = framesIn(packet.bytes);
        const bool told = frames.size() == 1 && toldByTransceive(frames[0]);
        if (packet.port == radioLink && packet.direction == 2) {
            EXPECT_FALSE(told) << "sent to the radio";
        }
        if (packet.comment.find("the hub's own") != std::string::npos) {
            EXPECT_EQ(packet.port, follower.path());
            EXPECT_TRUE(told) << testing::PrintToString(packet.bytes);
            ++ownInRecord;
        }
    }
    EXPECT_EQ(ownInRecord, frequencies.size() + modes.size());
}

// The record as Wireshark reads it: one interface per port named after its program, each
// packet's direction, every packet dissected as CI-V.
TEST_P(HubWithHamlib, TheRecordShowsInWiresharkWhoSaidWhat) {
    if (!installed("tshark")) GTEST_SKIP() << "SKIPPED: tshark is not installed";
    startHub(2);
    EXPECT_EQ(shell(rigctl(links[0], "F 14074000 f")).output, "14074000\n");
    EXPECT_EQ(shell(rigctl(links[1], "M LSB 2400 m")).output, "LSB\n2400\n");
    stopHub();
    const ShellRun run = shell(tshark() + "-r " + ::quoted(record) +
                               " -T fields -e frame.interface_name -e frame.p2p_dir -e _ws.col.Protocol -e _ws.col.Info"
                               " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::set<std::string>> directions;  // port: the directions seen
    for (const std::string& line : lines(run.output)) {
        std::vector<std::string> fields;
        for (std::size_t at = 0, tab;; at = tab + 1) {
            tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
        }
        ASSERT_EQ(fields.size(), 4u) << line;
        EXPECT_EQ(fields[2], "CI-V") << line;
        directions[fields[0]].insert(fields[1]);
    }
    for (const std::string& name : {shownName(links[0]), shownName(links[1]), radioLink}) {
        EXPECT_EQ(directions[name], (std::set<std::string>{"0", "1"})) << name << " in\n" << run.output;
    }
}

// --lines-down on a radio's port without modem lines (a pseudo-terminal): the record says
// there was nothing to hold down, in a packet of no bytes that the decoder passes over, and
// the hub serves as without it.
TEST_P(HubWithHamlib, LinesDownIsNotedInTheRecordAndChangesNoExchange) {
    startHub(1, {"--lines-down"});
    EXPECT_EQ(shell(rigctl(links[0], "F 14074000 f")).output, "14074000\n");
    stopHub();
    std::size_t notes = 0;
    for (const RecordPacket& packet : readRecord(record).packets) {
        if (packet.comment.find("--lines-down") == std::string::npos) continue;
        ++notes;
        EXPECT_EQ(packet.port, radioLink);
        EXPECT_EQ(packet.bytes, "");
        EXPECT_EQ(packet.comment, "--lines-down: this port has no modem lines to hold down");
    }
    EXPECT_EQ(notes, 1u);
    const ShellRun text = shell("'" + std::string(VESTREL_DECODE) + "' '" + record + "' 2>&1");
    EXPECT_EQ(text.status, 0) << text.output;
    const std::string program = shownName(links[0]);
    EXPECT_NE(text.output.find("E0 controller (" + program + ") > 94 IC-7300: 25 00 set selected VFO frequency "
                               "14.074.000 MHz\n94 IC-7300 > E0 controller (" + program + "): FB OK"),
              std::string::npos)
        << text.output;
    for (const std::string& line : lines(text.output)) {
        EXPECT_TRUE(line.rfind("E0 controller (" + program + ") > 94 IC-7300: ", 0) == 0 ||
                    line.rfind("94 IC-7300 > E0 controller (" + program + "): ", 0) == 0 ||
                    line.rfind("94 IC-7300 > 00 broadcast: ", 0) == 0)
            << line << " in\n" << text.output;
    }
}

// A string of a JSON line of vestrel-decode's ("" when it has none); no escapes in these.
std::string jsonText(const std::string& line, const std::string& key) {
    const std::string head = "\"" + key + "\":\"";
    const std::size_t at = line.find(head);
    if (at == std::string::npos) return "";
    const std::size_t start = at + head.size();
    return line.substr(start, line.find('"', start) - start);
}

std::vector<std::string> tabbed(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t at = 0, tab;; at = tab + 1) {
        tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
    }
}

// civ.lua on the hub's record: each packet says its program in civ.port and first in the Info
// column; the radio's wire (echoes left out) is what vestrel-decode lists, with the same
// program, role and meaning for each frame; civ.port and frame.interface_name each select one
// program's packets.
TEST_P(HubWithHamlib, TheRecordInWiresharkNamesEachPacketsProgram) {
    if (!installed("tshark")) GTEST_SKIP() << "SKIPPED: tshark is not installed";
    startHub(2);
    ShellRun second{-1, ""};
    std::thread other([&] { second = shell(rigctl(links[1], "M USB 2400 m M CW 500 m")); });
    const ShellRun first = shell(rigctl(links[0], "F 14074000 f F 7074000 f"));
    other.join();
    ASSERT_EQ(first.output, "14074000\n7074000\n");
    ASSERT_EQ(second.output, "USB\n2400\nCW\n500\n");
    stopHub();
    const std::string program0 = shownName(links[0]), program1 = shownName(links[1]);

    const ShellRun run = shell(tshark() + "-r " + ::quoted(record) +
                               " -T fields -E occurrence=f -e frame.number -e frame.interface_id -e frame.interface_name"
                               " -e frame.p2p_dir -e civ.port -e civ.role -e civ.meaning -e _ws.col.Info 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    struct Wire {
        std::string port, role, meaning;
    };
    std::vector<Wire> wire;
    std::map<std::string, std::set<int>> byPort, byInterface;  // the packets of each program
    std::size_t echoes = 0;
    for (const std::string& line : lines(run.output)) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        const std::vector<std::string> f = tabbed(line);
        ASSERT_EQ(f.size(), 8u) << line;
        const int number = std::stoi(f[0]);
        const std::string &interface = f[1], &name = f[2], &direction = f[3], &port = f[4], &role = f[5],
                          &meaning = f[6], &info = f[7];
        if (!port.empty()) {
            byPort[port].insert(number);
            EXPECT_EQ(info.rfind(port + ": " + meaning, 0), 0u) << line;
        }
        if (interface != "0") {  // a program's own port
            byInterface[name].insert(number);
            EXPECT_EQ(port, name) << line;
            EXPECT_EQ(role, "") << line;  // neither paired nor counted: the wire has it
        } else if (role == "echo") {
            ++echoes;
            EXPECT_EQ(direction, "1") << line;  // in from the radio's port
            EXPECT_EQ(info.rfind("echo: ", 0), 0u) << line;
        } else {
            wire.push_back({port, role, meaning});
        }
    }
    EXPECT_EQ(echoes > 0, echo()) << run.output;
    for (const std::string& name : {program0, program1}) {
        EXPECT_FALSE(byInterface[name].empty()) << name << "\n" << run.output;
        // Its own packets, and on the wire its requests and their answers.
        EXPECT_GT(byPort[name].size(), byInterface[name].size()) << name << "\n" << run.output;
        const ShellRun selected = shell(tshark() + "-r " + ::quoted(record) + " -Y 'civ.port == \"" + name +
                                        "\"' -T fields -e frame.number 2>&1");
        const ShellRun own = shell(tshark() + "-r " + ::quoted(record) + " -Y 'frame.interface_name == \"" + name +
                                   "\"' -T fields -e frame.number 2>&1");
        std::set<int> selectedPackets, ownPackets;
        for (const std::string& line : lines(selected.output)) {
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) selectedPackets.insert(std::stoi(line));
        }
        for (const std::string& line : lines(own.output)) {
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ownPackets.insert(std::stoi(line));
        }
        EXPECT_EQ(selectedPackets, byPort[name]) << name;
        EXPECT_EQ(ownPackets, byInterface[name]) << name;
    }

    // The wire as the decoder lists it, frame by frame.
    const ShellRun json = shell("'" + std::string(VESTREL_DECODE) + "' --json '" + record + "' 2>&1");
    ASSERT_EQ(json.status, 0) << json.output;
    std::vector<Wire> decoded;
    for (const std::string& line : lines(json.output)) {
        if (jsonText(line, "kind") != "frame") continue;
        decoded.push_back({jsonText(line, "port"), jsonText(line, "role"), jsonText(line, "meaning")});
    }
    ASSERT_EQ(wire.size(), decoded.size()) << run.output << json.output;
    std::size_t named = 0;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        EXPECT_EQ(wire[i].port, decoded[i].port) << "frame " << i + 1 << " of the wire: " << decoded[i].meaning;
        EXPECT_EQ(wire[i].role, decoded[i].role) << "frame " << i + 1 << " of the wire: " << decoded[i].meaning;
        EXPECT_EQ(wire[i].meaning, decoded[i].meaning) << "frame " << i + 1 << " of the wire";
        if (!decoded[i].port.empty()) ++named;
    }
    EXPECT_GT(named, 12u);  // each program's requests and their answers

    // The Flow Graph draws the wire, each exchange once: an arrow per frame of the wire.
    const ShellRun flow = shell(tshark() + "-r " + ::quoted(record) + " -q -z flow,any,network 2>&1");
    std::size_t arrows = 0;
    for (const std::string& line : lines(flow.output)) arrows += line.find("--") != std::string::npos;
    EXPECT_EQ(arrows, wire.size()) << flow.output;
}

// The record as vestrel-decode reads it: the radio's wire, each exchange once, each frame a
// program sent or received named after its port, in text, in JSON and in the summary.
TEST_P(HubWithHamlib, TheDecoderShowsEachExchangeOnceWithItsProgram) {
    startHub(2);
    std::string frequencies, modes;
    for (int round = 0; round < 3; ++round) {
        frequencies += " F " + std::to_string(7074000 + round * 1000) + " f";
        modes += round % 2 ? " M USB 2400 m" : " M CW 500 m";
    }
    ShellRun second{-1, ""};
    std::thread other([&] { second = shell(rigctl(links[1], modes)); });
    const ShellRun first = shell(rigctl(links[0], frequencies));
    other.join();
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    stopHub();

    // What went out to the radio, by the record itself: each is listed once, no echo again.
    std::size_t toRadio = 0;
    for (const RecordPacket& packet : readRecord(record).packets) {
        if (packet.port == radioLink && packet.direction == 2) ++toRadio;
    }
    const std::string program0 = shownName(links[0]), program1 = shownName(links[1]);
    const std::string decoder = VESTREL_DECODE;
    const ShellRun text = shell("'" + decoder + "' '" + record + "' 2>&1");
    EXPECT_EQ(text.status, 0) << text.output;
    std::size_t requests = 0, answers = 0, frequencySets = 0, modeSets = 0;
    for (const std::string& line : lines(text.output)) {
        if (line.rfind("E0 controller", 0) == 0) {
            ++requests;
            const bool own0 = line.rfind("E0 controller (" + program0 + ") > 94 IC-7300: ", 0) == 0;
            const bool own1 = line.rfind("E0 controller (" + program1 + ") > 94 IC-7300: ", 0) == 0;
            EXPECT_TRUE(own0 || own1) << line;
            // Only the first program sets the frequency, only the second the mode.
            if (line.find(": 25 00 set ") != std::string::npos) {
                ++frequencySets;
                EXPECT_TRUE(own0) << line;
            }
            if (line.find(": 26 00 set ") != std::string::npos) {
                ++modeSets;
                EXPECT_TRUE(own1) << line;
            }
        } else if (line.rfind("94 IC-7300 > E0 controller", 0) == 0) {
            ++answers;
            EXPECT_TRUE(line.rfind("94 IC-7300 > E0 controller (" + program0 + "): ", 0) == 0 ||
                        line.rfind("94 IC-7300 > E0 controller (" + program1 + "): ", 0) == 0)
                << line;
        }
        EXPECT_EQ(line.find("no answer"), std::string::npos) << line;
        EXPECT_EQ(line.find("nobody asked"), std::string::npos) << line;
    }
    EXPECT_EQ(requests, toRadio) << text.output;
    EXPECT_EQ(answers, toRadio) << text.output;
    EXPECT_EQ(frequencySets, 3u) << text.output;
    EXPECT_EQ(modeSets, 3u) << text.output;

    const ShellRun json = shell("'" + decoder + "' --json '" + record + "' 2>&1");
    EXPECT_EQ(json.status, 0) << json.output;
    std::size_t ported = 0;
    for (const std::string& line : lines(json.output)) {
        if (line.find("\"from\":\"E0\"") == std::string::npos && line.find("\"to\":\"E0\"") == std::string::npos) continue;
        const bool port0 = line.find(",\"port\":\"" + program0 + "\"") != std::string::npos;
        const bool port1 = line.find(",\"port\":\"" + program1 + "\"") != std::string::npos;
        EXPECT_TRUE(port0 != port1) << line;
        ++ported;
    }
    EXPECT_EQ(ported, 2 * toRadio);

    // Per program: every request it sent to the radio answered, to it.
    const ShellRun summary = shell("'" + decoder + "' --summary '" + record + "' 2>&1");
    EXPECT_EQ(summary.status, 0) << summary.output;
    std::size_t counted = 0;
    for (const std::string& name : {program0, program1}) {
        const std::string row = "  program " + name + ": ";
        const std::size_t at = summary.output.find(row);
        ASSERT_NE(at, std::string::npos) << summary.output;
        unsigned long long sent = 0, asked = 0, answered = 0;
        ASSERT_EQ(std::sscanf(summary.output.c_str() + at + row.size(), "%llu sent, %llu requests, %llu answers",
                              &sent, &asked, &answered),
                  3)
            << summary.output;
        EXPECT_GT(asked, 3u) << summary.output;
        EXPECT_EQ(sent, asked) << summary.output;
        EXPECT_EQ(answered, asked) << summary.output;
        EXPECT_NE(summary.output.find(" NG), 0 unanswered\n", at), std::string::npos) << summary.output;
        counted += sent;
    }
    EXPECT_EQ(counted, toRadio) << summary.output;
}

INSTANTIATE_TEST_SUITE_P(Ports, HubWithHamlib, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CivJackWithEcho" : "UsbWithoutEcho";
                         });

}  // namespace
