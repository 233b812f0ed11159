// vestrel-capture's packets without a port: bytes in reads of any size become one pcapng
// packet per event, each with its own bytes and the time of its last byte, and civ/'s reader
// reads them back.

#include "Arrivals.h"
#include "Backlog.h"
#include "ByteTimes.h"
#include "EventPackets.h"
#include "FrameSplitter.h"
#include "Pcapng.h"
#include "PcapngReader.h"
#include "support/CapturePackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <random>
#include <string>
#include <vector>

namespace {

struct Packet {
    std::uint64_t nanoseconds;
    std::string bytes;
    std::string comment;
};

class Collect : public civ::PcapngReader::Sink {
public:
    void packet(std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size,
                std::string_view comment) override {
        packets.push_back({nanoseconds, std::string(reinterpret_cast<const char*>(data), size), std::string(comment)});
    }
    std::vector<Packet> packets;
};

std::vector<Packet> readBack(const std::string& file, std::size_t piece, std::string* error = nullptr) {
    Collect collect;
    civ::PcapngReader reader(collect);
    for (std::size_t at = 0; at < file.size(); at += piece) {
        reader.feed(reinterpret_cast<const std::uint8_t*>(file.data()) + at, std::min(piece, file.size() - at));
    }
    if (error) *error = reader.error();
    EXPECT_TRUE(reader.finish());
    return collect.packets;
}

TEST(ByteTimes, BackDatesTheBytesOfOneReadByTheLineRate) {
    ByteTimes at19200(19200), at9600(9600);
    EXPECT_EQ(at19200.byteTime(), 520833u);  // 10 bits at 19200 baud
    at19200.read(4, 1'000'000'000);
    EXPECT_EQ(at19200.of(3), 1'000'000'000u);
    EXPECT_EQ(at19200.of(0), 1'000'000'000u - 3 * 520833u);
    at9600.read(2, 5'000'000);
    EXPECT_EQ(at9600.of(0), 5'000'000u - 1'041'666u);
}

// Reads after one another, with the times they were read: at 10,000,000 baud a byte takes
// 1000 ns. A read that holds more bytes than could have come since the last one (the capture
// was held up and the driver kept them) does not date them before the bytes already stamped.
TEST(ByteTimes, NeverGoBackwardsWhateverTheReadTimes) {
    struct Read {
        std::size_t count;
        std::uint64_t at;
        std::vector<std::uint64_t> times;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"ReadsAsBytesCome", {{3, 10'000, {8'000, 9'000, 10'000}}, {2, 50'000, {49'000, 50'000}}}},
        {"ABacklogDrained",
         {{3, 10'000, {8'000, 9'000, 10'000}}, {4, 11'500, {10'000, 10'000, 10'500, 11'500}}}},
        {"ABacklogInManyReads",
         {{4, 100'000, {97'000, 98'000, 99'000, 100'000}},
          {4, 100'010, {100'000, 100'000, 100'000, 100'010}},
          {4, 100'020, {100'010, 100'010, 100'010, 100'020}},
          {1, 200'000, {200'000}}}},
        {"TheClockSetBack", {{3, 10'000, {8'000, 9'000, 10'000}}, {2, 4'000, {10'000, 10'000}}, {1, 12'000, {12'000}}}},
        {"AnEmptyRead", {{2, 10'000, {9'000, 10'000}}, {0, 20'000, {}}, {2, 10'500, {10'000, 10'500}}}},
        {"NearTheClocksStart", {{3, 1'500, {0, 500, 1'500}}}},
    };
    for (const Case& c : cases) {
        ByteTimes times(10'000'000);
        for (std::size_t r = 0; r < c.reads.size(); ++r) {
            const Read& read = c.reads[r];
            times.read(read.count, read.at);
            std::vector<std::uint64_t> got;
            for (std::size_t i = 0; i < read.count; ++i) got.push_back(times.of(i));
            EXPECT_EQ(got, read.times) << c.name << ", read " << r;
        }
    }
}

// Random bus traffic, cut into reads of random sizes: however it was read, the packets hold
// every byte once, in order, and each packet is stamped with its last byte's time.
TEST(EventPackets, EveryByteInOnePacketStampedWithItsLastByteWhateverTheReads) {
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {
        {'\xFE', '\xFE', '\x94', '\xE0', '\x03', '\xFD'},
        {'\xFE', '\xFE', '\xE0', '\x94', '\x03', '\x00', '\x40', '\x07', '\x14', '\x00', '\xFD'},
        {'\xFC', '\xFC', '\xFC'},
        {'\xFE', '\xFE', '\x94', '\xE0', '\x05'},
        {'\x00', '\x11'},
        {'\xFE', '\xFE', '\xFE', '\xFE', '\xFE', '\xFE'},
    };
    std::string traffic;
    for (int i = 0; i < 400; ++i) traffic += pieces[random() % pieces.size()];
    for (int i = 0; i < 300; ++i) traffic += static_cast<char>(random());

    ByteTimes times(19200);
    EventPackets packets(19200, 0);
    std::vector<std::uint64_t> byteTimes;
    std::string file = pcapng::sectionHeader("test") + pcapng::interfaceDescription("/dev/ttyX", "test", 19200);
    std::uint64_t now = 1'700'000'000'000'000'000ull;
    for (std::size_t at = 0; at < traffic.size();) {
        const std::size_t count = std::min<std::size_t>(1 + random() % 40, traffic.size() - at);
        // Mostly reads as the bytes come; now and then a backlog, read a moment after the last.
        now += random() % 5 == 0 ? random() % 2000 : 100'000'000 + random() % 1000;
        times.read(count, now);
        for (std::size_t i = 0; i < count; ++i) byteTimes.push_back(times.of(i));
        packets.read(reinterpret_cast<const std::uint8_t*>(traffic.data()) + at, count, now);
        file += packets.packets();
        packets.packets().clear();
        at += count;
    }
    packets.finish();
    file += packets.packets();

    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, file.size()}) {
        std::string error;
        const std::vector<Packet> read = readBack(file, piece, &error);
        EXPECT_EQ(error, "");
        std::string joined;
        std::uint64_t before = 0;
        for (const Packet& packet : read) {
            joined += packet.bytes;
            EXPECT_EQ(packet.nanoseconds, byteTimes[joined.size() - 1]) << "packet ending at " << joined.size();
            EXPECT_GE(packet.nanoseconds, before) << "packet ending at " << joined.size();
            before = packet.nanoseconds;
        }
        EXPECT_EQ(joined, traffic) << "read in pieces of " << piece;
        EXPECT_EQ(packets.counts().frames + packets.counts().jams + packets.counts().noiseRuns, read.size());
    }
    EXPECT_EQ(packets.counts().bytes, traffic.size());
}

// Reads kept and made into packets a batch at a time give the packets of one read at a time,
// byte for byte and stamp for stamp, backlogs and the frame limit included.
TEST(Arrivals, BatchesMakeThePacketsOfOneReadAtATime) {
    std::mt19937 random(11);
    const std::vector<std::string> pieces = {
        {'\xFE', '\xFE', '\x94', '\xE0', '\x03', '\xFD'}, {'\xFC', '\xFC', '\xFC'}, {'\x00', '\x11'},
        {'\xFE', '\xFE', '\xE0', '\x94', '\x03', '\x00', '\x40', '\x07', '\x14', '\x00', '\xFD'}};
    std::string traffic;
    for (int i = 0; i < 600; ++i) traffic += pieces[random() % pieces.size()];
    for (const std::uint64_t frameLimit : {std::uint64_t{0}, std::uint64_t{150}}) {
        EventPackets direct(19200, frameLimit), batched(19200, frameLimit);
        Arrivals arrivals;
        std::uint64_t now = 1'700'000'000'000'000'000ull;
        for (std::size_t at = 0; at < traffic.size();) {
            const std::size_t count = std::min<std::size_t>(1 + random() % 30, traffic.size() - at);
            now += random() % 4 == 0 ? random() % 3000 : 20'000'000;
            const auto* data = reinterpret_cast<const std::uint8_t*>(traffic.data()) + at;
            if (!direct.full()) direct.read(data, count, now);
            arrivals.add(data, count, now);
            if (random() % 8 == 0) {
                arrivals.into(batched);
                EXPECT_TRUE(arrivals.empty());
            }
            at += count;
        }
        arrivals.into(batched);
        for (EventPackets* packets : {&direct, &batched}) {
            if (!packets->full()) packets->finish();
        }
        const std::string headers = pcapng::sectionHeader("test") + pcapng::interfaceDescription("p", "d", 19200);
        EXPECT_GT(readBack(headers + direct.packets(), 4096).size(), 140u);
        EXPECT_EQ(batched.packets(), direct.packets()) << "frame limit " << frameLimit;
        EXPECT_EQ(batched.counts().bytes, direct.counts().bytes) << "frame limit " << frameLimit;
        EXPECT_EQ(batched.counts().frames, direct.counts().frames) << "frame limit " << frameLimit;
    }
}

TEST(EventPackets, LeavesOutWhatComesAfterTheLastFrameWanted) {
    EventPackets packets(19200, 2);
    const std::string traffic = "\xFE\xFE\x94\xE0\x03\xFD\xFC\xFC\xFC\xFE\xFE\x94\xE0\x04\xFD\xFE\xFE\x94\xE0\x03\xFD";
    packets.read(reinterpret_cast<const std::uint8_t*>(traffic.data()), traffic.size(), 1'000'000'000);
    EXPECT_TRUE(packets.full());
    packets.finish();
    const std::vector<Packet> read = readBack(pcapng::sectionHeader("test") +
                                              pcapng::interfaceDescription("p", "d", 19200) + packets.packets(), 64);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2].bytes, "\xFE\xFE\x94\xE0\x04\xFD");
}

// Every if_tsresol that Wireshark reads, base 10 and base 2, to the nanosecond below, however
// fine the units; an exponent too large for 64 bits is the finest units there are, as
// Wireshark takes it; and a time past what 64-bit nanoseconds hold is refused, not wrapped.
TEST(PcapngReader, ReadsEveryTimeResolutionToTheNanosecond) {
    struct Case {
        std::uint8_t resolution;
        std::uint64_t stamp;
        std::uint64_t nanoseconds;  // or the reader's error
        std::string error = {};
    };
    const std::uint64_t second = 1'000'000'000;
    const std::vector<Case> cases = {
        {0x06, 1'700'000'000'123'456, 1'700'000'000'123'456'000},           // microseconds
        {0x09, 1'700'000'000'123'456'789, 1'700'000'000'123'456'789},       // nanoseconds
        {0x00, 1'700'000'000, 1'700'000'000 * second},                      // seconds
        {0x0C, 1'000'000'000'000'000'000 + 123'456'789'999, 1'000'000 * second + 123'456'789},  // picoseconds
        {0x12, 6'000'000'000'000'000'000 - 1, 6 * second - 1},              // 10^-18 s: not a whole second
        {0x13, 15'000'000'000'000'000'000u, 1'500'000'000},                 // 10^-19 s
        {0x14, UINT64_MAX - 1, second - 1},                                 // 10^-20 s: past 64 bits
        {0x80, 1'700'000'000, 1'700'000'000 * second},                      // 2^0 s
        {0x94, (1'700'000'000ull << 20) + (1u << 19) + 1, 1'700'000'000 * second + 500'000'953},  // 2^-20 s
        {0x9E, (1ull << 30) * 5 + (1ull << 30) - 1, 6 * second - 1},        // 2^-30 s
        {0xA8, (1ull << 40) - 1, second - 1},                               // 2^-40 s
        {0xBF, (1ull << 63) + (1ull << 62), 1'500'000'000},                 // 2^-63 s
        {0xFF, UINT64_MAX / 2, second / 2 - 1},                             // 2^-127 s: past 64 bits
        {0x00, 9'300'000'000, 0, "a packet stamped after the year 2262, later than this reader's times reach"},
    };
    const std::string bytes = "\xFE\xFE\x94\xE0\x03\xFD";
    for (const Case& c : cases) {
        std::string error;
        const std::vector<Packet> read = readBack(captureFile({{c.stamp, bytes}}, c.resolution), 13, &error);
        EXPECT_EQ(error, c.error) << "if_tsresol " << int(c.resolution);
        if (!c.error.empty()) continue;
        ASSERT_EQ(read.size(), 1u) << "if_tsresol " << int(c.resolution) << ": " << error;
        EXPECT_EQ(read[0].nanoseconds, c.nanoseconds) << "if_tsresol " << int(c.resolution);
        EXPECT_EQ(read[0].bytes, bytes);
    }
}

// A run of noise, of the jammer or of preambles, however long, goes out as it comes in
// packets of a bounded size, each stamped with its last byte; the last packet of the run says
// what it was, those before it that it goes on. Nothing waits long: after every read, little
// of what came is not yet in a packet.
TEST(EventPackets, ALongRunGoesOutAsItComesInPacketsOfBoundedSize) {
    const std::size_t n = 300'000;
    const std::string request("\xFE\xFE\x94\xE0\x03\xFD", 6);
    struct Run {
        const char* name;
        std::string bytes;
        std::string lastComment;
        std::string pieceComment;
    };
    const std::string continued = ", continued in the next packet";
    const std::vector<Run> runs = {
        {"Noise", std::string(n, '\x01'), "bytes outside any frame", "bytes outside any frame" + continued},
        {"Jam", std::string(n, '\xFC'), "", "jam" + continued},
        {"Preamble", std::string(n, '\xFE') + "\x94\xE0\x04\xFD", "", "preamble" + continued},
        {"FrameWithoutEnd", "\xFE\xFE\x94\xE0" + std::string(n, '\x11'), "a frame without its end",
         "a frame without its end" + continued},
    };
    for (const Run& run : runs) {
        const std::string traffic = request + run.bytes + request;
        EventPackets packets(19200, 0);
        std::string file = pcapng::sectionHeader("test") + pcapng::interfaceDescription("p", "d", 19200);
        std::size_t biggestBlock = 0, mostWaiting = 0;
        std::uint64_t now = 1'700'000'000'000'000'000ull;
        for (std::size_t at = 0; at < traffic.size(); at += 4096) {
            const std::size_t count = std::min<std::size_t>(4096, traffic.size() - at);
            now += 2'000'000'000;  // 4096 bytes at 19200 baud
            packets.read(reinterpret_cast<const std::uint8_t*>(traffic.data()) + at, count, now);
            for (std::string_view blocks = packets.packets(); !blocks.empty();) {
                const std::size_t block = pcapng::wholeBlocks(blocks, 1);
                biggestBlock = std::max(biggestBlock, block);
                blocks.remove_prefix(block);
            }
            file += packets.packets();
            packets.packets().clear();
            std::size_t inPackets = 0;
            for (const Packet& packet : readBack(file, file.size())) inPackets += packet.bytes.size();
            mostWaiting = std::max(mostWaiting, at + count - inPackets);
        }
        packets.finish();
        file += packets.packets();

        const std::vector<Packet> read = readBack(file, file.size());
        ASSERT_GE(read.size(), 3u) << run.name;
        std::string joined;
        for (std::size_t i = 0; i < read.size(); ++i) {
            joined += read[i].bytes;
            if (i == 0) continue;
            EXPECT_GE(read[i].nanoseconds, read[i - 1].nanoseconds) << run.name;
            if (i + 2 < read.size()) {
                EXPECT_EQ(read[i].comment, run.pieceComment) << run.name << ", packet " << i;
            }
        }
        EXPECT_EQ(joined, traffic) << run.name;
        EXPECT_EQ(read[read.size() - 2].comment, run.lastComment) << run.name;
        EXPECT_EQ(read.back().bytes, request) << run.name;
        // Within one atomic write to a pipe, and far within the 262144 bytes Wireshark takes.
        EXPECT_LE(biggestBlock, 4096u) << run.name;
        EXPECT_LE(mostWaiting, 4096 + 2 * EventPackets::pieceLimit + civ::FrameSplitter::maxBody) << run.name;
        EXPECT_EQ(packets.counts().frames + packets.counts().jams + packets.counts().noiseRuns, 3u)
            << run.name << ": the run is one event";
    }
}

// The packets made by one read go out in writes of whole blocks, each at most what a pipe
// takes at once, or a single block that is longer.
TEST(Pcapng, WholeBlocksUpToAWritesSize) {
    std::string blocks;
    std::vector<std::size_t> sizes;
    for (const std::size_t bytes : {6, 11, 2000, 3000, 5000, 1}) {
        const std::size_t before = blocks.size();
        const std::string data(bytes, '\x01');
        pcapng::appendPacket(blocks, 1, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), "");
        sizes.push_back(blocks.size() - before);
    }
    EXPECT_EQ(pcapng::wholeBlocks(blocks, 4096), sizes[0] + sizes[1] + sizes[2]);
    EXPECT_EQ(pcapng::wholeBlocks(blocks, sizes[0]), sizes[0]);
    EXPECT_EQ(pcapng::wholeBlocks(blocks, 1), sizes[0]) << "a block is never cut";
    const std::string_view rest = std::string_view(blocks).substr(sizes[0] + sizes[1] + sizes[2]);
    EXPECT_EQ(pcapng::wholeBlocks(rest, 4096), sizes[3]);
    EXPECT_EQ(pcapng::wholeBlocks(rest.substr(sizes[3]), 4096), sizes[4]) << "longer than a write: alone";
    EXPECT_EQ(pcapng::wholeBlocks(rest.substr(sizes[3] + sizes[4]), 4096), sizes[5]);

    // Of a write cut short, the whole blocks stay.
    for (const std::size_t written : {std::size_t{0}, sizes[0] - 1, sizes[0], sizes[0] + 44, sizes[0] + sizes[1]}) {
        const std::size_t whole = written >= sizes[0] + sizes[1] ? sizes[0] + sizes[1] : written >= sizes[0] ? sizes[0] : 0;
        EXPECT_EQ(pcapng::wholeBlocksIn(std::string_view(blocks).substr(0, written)), whole) << written << " bytes written";
    }
}

// What the reader refuses, each with its reason.
TEST(PcapngReader, RefusesWhatIsNotACaptureOfCiv) {
    const std::string header = pcapng::sectionHeader("test");
    std::string otherLink = pcapng::interfaceDescription("eth0", "", 0);
    otherLink[8] = 1;  // Ethernet
    otherLink[9] = 0;
    struct Case {
        std::string file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"FE FE 94 E0 03 FD\r\n", "not pcapng: no section header first"},
        {header + otherLink, "not a CI-V capture: link type 1"},
        {header.substr(0, 8) + std::string("\x01\x02\x03\x04", 4) + header.substr(12), "not pcapng: a section header without its byte-order mark"},
        {header + std::string("\x06\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00", 12), "a pcapng block of impossible length 5"},
    };
    for (const Case& c : cases) {
        std::string error;
        Collect collect;
        civ::PcapngReader reader(collect);
        reader.feed(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size());
        EXPECT_EQ(reader.error(), c.error);
        EXPECT_TRUE(collect.packets.empty());
    }
    EXPECT_TRUE(civ::PcapngReader::recognises(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
}

// A record of several ports (vestrel-hub's): each packet with its interface, that
// interface's name and time units, and its way through the port; a packet of an interface
// not described is refused.
TEST(PcapngReader, ReadsEachPortOfARecordWithItsNameUnitsAndDirection) {
    class Ports : public civ::PcapngReader::Sink {
    public:
        void packet(std::uint64_t, const std::uint8_t*, std::size_t, std::string_view) override {}
        void packetOn(std::uint32_t interface, civ::PcapngReader::Direction direction, std::uint64_t nanoseconds,
                      const std::uint8_t* data, std::size_t size, std::string_view) override {
            seen.push_back({interface, direction, nanoseconds, std::string(reinterpret_cast<const char*>(data), size)});
        }
        struct Seen {
            std::uint32_t interface;
            civ::PcapngReader::Direction direction;
            std::uint64_t nanoseconds;
            std::string bytes;
        };
        std::vector<Seen> seen;
    };
    using Direction = civ::PcapngReader::Direction;
    std::string program = pcapng::interfaceDescription("wsjtx", "", 19200);
    for (std::size_t at = 16; at + 4 <= program.size();) {  // microseconds on this port
        std::uint16_t code, length;
        std::memcpy(&code, &program[at], 2);
        std::memcpy(&length, &program[at + 2], 2);
        if (code == civ::pcapng::ifTimestampResolution) program[at + 4] = 6;
        if (code == civ::pcapng::optEnd) break;
        at += 4 + ((length + 3u) & ~3u);
    }
    std::string file = pcapng::sectionHeader("test") + pcapng::interfaceDescription("/dev/ttyUSB0", "", 19200) + program;
    const std::uint8_t frame[] = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
    pcapng::appendPacket(file, 1'000'000'123, frame, sizeof frame, {}, 1, pcapng::Direction::Inbound);
    pcapng::appendPacket(file, 1'000'000'456, frame, sizeof frame, {}, 0, pcapng::Direction::Outbound);
    pcapng::appendPacket(file, 1'000'000'789, frame, sizeof frame, {}, 0);
    for (const std::size_t piece : {file.size(), std::size_t{5}}) {
        Ports ports;
        civ::PcapngReader reader(ports);
        for (std::size_t at = 0; at < file.size(); at += piece) {
            reader.feed(reinterpret_cast<const std::uint8_t*>(file.data()) + at, std::min(piece, file.size() - at));
        }
        EXPECT_EQ(reader.error(), "");
        ASSERT_EQ(reader.interfaceCount(), 2u);
        EXPECT_EQ(reader.interfaceName(0), "/dev/ttyUSB0");
        EXPECT_EQ(reader.interfaceName(1), "wsjtx");
        ASSERT_EQ(ports.seen.size(), 3u);
        EXPECT_EQ(ports.seen[0].interface, 1u);
        EXPECT_EQ(ports.seen[0].direction, Direction::Inbound);
        EXPECT_EQ(ports.seen[0].nanoseconds, 1'000'000'123'000u);  // its stamp counted microseconds
        EXPECT_EQ(ports.seen[0].bytes, std::string(reinterpret_cast<const char*>(frame), sizeof frame));
        EXPECT_EQ(ports.seen[1].interface, 0u);
        EXPECT_EQ(ports.seen[1].direction, Direction::Outbound);
        EXPECT_EQ(ports.seen[1].nanoseconds, 1'000'000'456u);
        EXPECT_EQ(ports.seen[2].direction, Direction::Unknown);
    }

    std::string undescribed = pcapng::sectionHeader("test") + program;
    pcapng::appendPacket(undescribed, 1, frame, sizeof frame, {}, 1, pcapng::Direction::Inbound);
    Ports ports;
    civ::PcapngReader reader(ports);
    reader.feed(reinterpret_cast<const std::uint8_t*>(undescribed.data()), undescribed.size());
    EXPECT_EQ(reader.error(), "a packet of interface 1, which is not described");
    EXPECT_TRUE(ports.seen.empty());
}

// The backlog of a reader that takes nothing: whole packets while they fit; past the limit
// whole packets dropped and counted exactly; once there is room again, the count goes into
// the file before the next packet, where the gap is.
TEST(Backlog, DropsWholePacketsPastItsLimitCountsThemAndMarksTheGap) {
    std::string one;
    const std::uint8_t frame[] = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
    pcapng::appendPacket(one, 1'000, frame, sizeof frame, "");
    Backlog backlog(one.size() * 3 + 10);
    for (int i = 0; i < 3; ++i) backlog.add(one, 1'000);
    EXPECT_EQ(backlog.size(), one.size() * 3);
    EXPECT_EQ(backlog.dropped(), 0u);
    const std::string two = one + one;
    backlog.add(two, 2'000);  // no room: both dropped, neither cut
    backlog.add(one, 3'000);
    EXPECT_EQ(backlog.dropped(), 3u);
    EXPECT_EQ(backlog.size(), one.size() * 3);
    EXPECT_EQ(pcapng::packetsIn(backlog.rest()), 3u);

    // The reader takes two; the mark and the next packet go in.
    backlog.taken(backlog.front(one.size() * 2).size());
    backlog.add(one, 4'000);
    const std::string_view held = backlog.rest();
    const std::string mark = pcapng::interfaceStatistics(4'000, 3);
    EXPECT_EQ(held, one + mark + one);
    EXPECT_EQ(pcapng::packetsIn(held), 2u);
    // The mark in the file: the interface's statistics, three packets dropped so far.
    ASSERT_EQ(mark.size(), 40u);
    std::uint32_t trailing = 0;
    std::memcpy(&trailing, mark.data() + 36, 4);
    EXPECT_EQ(trailing, 40u);
    std::uint32_t type = 0;
    std::uint64_t dropped = 0;
    std::memcpy(&type, mark.data(), 4);
    std::memcpy(&dropped, mark.data() + 24, 8);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(dropped, 3u);
    backlog.taken(held.size());
    EXPECT_TRUE(backlog.empty());
}

}  // namespace
