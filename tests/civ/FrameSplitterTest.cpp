/*
 * Tests for civ::FrameSplitter, which turns bus bytes into frames, jammer runs and noise and
 * reports them to a Sink. Recorder writes each event as bracketed text and adds up the bus bytes
 * it covers. split feeds the bytes in pieces of a chosen size, calls finish, and checks that the
 * events cover the input exactly. The parameterised cases must give the same log for any piece
 * size, with or without held frames. PieceRecorder extends Recorder to check the piece callbacks a
 * splitter built with a limit sends for long runs, and that those pieces add up to the events that
 * follow.
 */
#include "FrameSplitter.h"

#include "CivTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// Every event as text, and how many bus bytes the events account for.
class Recorder : public civ::FrameSplitter::Sink {
public:
    void frame(const civ::Frame& frame) override {
        // Indexed by the integer value of frame.end, so this array must keep the order of
        // civ::FrameEnd's values; the first entry is empty, so a complete frame gets no suffix.
        static const char* const ends[] = {"", " cut-by-jam", " cut-by-preamble", " cut-by-end", " garbled"};
        // The byte after the preamble is the destination and the next is the sender, so "FE FE 94
        // E0 03 FD" logs as "E0>94 03".
        log += "[frame " + hex(&frame.from, 1) + ">" + hex(&frame.to, 1) + " " + hex(&frame.command, 1);
        if (frame.dataSize > 0) log += " " + hex(frame.data, frame.dataSize);
        log += ends[static_cast<int>(frame.end)];
        if (frame.onePreamble) log += " one-FE";
        log += "] ";
        // busBytes covers the preamble and the FD as well: for "FE FE 94 E0 03 FD", the only
        // event, it must be 6 for split's total to hold.
        accounted += frame.busBytes;
    }
    void jam(std::size_t count) override {
        log += "[jam " + std::to_string(count) + "] ";
        accounted += count;
    }
    void noise(const civ::Noise& noise) override {
        // Indexed by the integer value of noise.kind, in the order of that enumeration's values.
        static const char* const kinds[] = {"stray", "cut-off", "too-long"};
        log += "[noise " + std::to_string(noise.count) + " " + kinds[static_cast<int>(noise.kind)] +
               " " + hex(noise.sample, noise.sampleSize) + "] ";
        accounted += noise.count;
    }

    // Two uppercase digits per byte with no separator, so a data block of 00 40 reads "0040".
    static std::string hex(const std::uint8_t* data, std::size_t size) {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            text += digits[data[i] >> 4];
            text += digits[data[i] & 15];
        }
        return text;
    }

    std::string log;
    // Sum of frame busBytes, jam counts and noise counts; split compares it with the input length.
    std::size_t accounted = 0;
};

// holdFrames as the decoder splits: a frame waits for what follows it.
std::string split(const std::vector<std::uint8_t>& bytes, std::size_t piece = 0, bool holdFrames = false) {
    Recorder recorder;
    civ::FrameSplitter splitter(recorder, holdFrames);
    // Zero means a single feed: size + 1 makes the loop run once, or not at all on empty input.
    if (piece == 0) piece = bytes.size() + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        splitter.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    // Flushes what is still open or held, such as the "cut-by-end" frame of a stream that stops
    // mid-frame.
    splitter.finish();
    // A byte left out of every event, or covered by two, makes the totals differ.
    EXPECT_EQ(recorder.accounted, bytes.size()) << "bytes lost or counted twice";
    return recorder.log;
}

struct Case {
    const char* name;
    const char* bytes;
    const char* events;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Splitting : public ::testing::TestWithParam<Case> {};

TEST_P(Splitting, GivesTheEventsInAnyPieces) {
    const auto bytes = hexBytes(GetParam().bytes);
    // Piece size 0 is the whole input in one feed; sizes 1 to 5 split preambles, addresses and FC
    // runs across feeds.
    for (std::size_t piece = 0; piece <= 5; ++piece) {
        EXPECT_EQ(split(bytes, piece), GetParam().events) << "in pieces of " << piece;
        EXPECT_EQ(split(bytes, piece, true), GetParam().events) << "holding, in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bus, Splitting,
    ::testing::Values(
        Case{"Frames", "FE FE 94 E0 03 FD FE FE E0 94 03 00 40 07 14 00 FD",
             "[frame E0>94 03] [frame 94>E0 03 0040071400] "},
        Case{"WakeUpRunOfFe", "FE FE FE FE FE FE 94 E0 03 FD", "[frame E0>94 03] "},
        Case{"OneFe", "FE 94 E0 04 FD", "[frame E0>94 04 one-FE] "},
        Case{"CutByCollision", "FE FE 94 E0 05 00 40 FC FC FC FE FE 94 E0 03 FD",
             "[frame E0>94 05 0040 cut-by-jam] [jam 3] [frame E0>94 03] "},
        Case{"CollisionBeforeACommand", "FE FE 94 FC FC FC", "[noise 3 cut-off FEFE94] [jam 3] "},
        Case{"CutByNextPreamble", "FE FE 94 E0 05 00 FE FE 94 E0 03 FD",
             "[frame E0>94 05 00 cut-by-preamble] [frame E0>94 03] "},
        Case{"CutByTheEnd", "FE FE 94 E0 05 00 40", "[frame E0>94 05 0040 cut-by-end] "},
        Case{"JammerBytesInDataAreData", "FE FE 94 E0 27 FC FC 01 FD FC FD",
             "[frame E0>94 27 FCFC01] [noise 2 stray FCFD] "},
        Case{"StrayBytesAndLoneEnd", "01 02 FD FE FE 94 E0 03 FD", "[noise 3 stray 0102FD] [frame E0>94 03] "},
        Case{"TooShortForAFrame", "FE FE 94 E0 FD", "[noise 5 cut-off FEFE94E0FD] "},
        Case{"PreambleThenEnd", "FE FE FD FE", "[noise 3 cut-off FEFEFD] [noise 1 cut-off FE] "},
        Case{"ARunOfFcIsOneJam", "05 00 FC FC FC FC FC", "[noise 2 stray 0500] [jam 5] "},
        Case{"ALongRunAfterTooLittle", "FE FE 94 E0 FC FC FC FC FC FC", "[noise 4 cut-off FEFE94E0] [jam 6] "},
        Case{"ARunCutsAFrameAndIsOneJam", "FE FE 94 E0 05 FC FC FC FC FE FE 94 E0 03 FD",
             "[frame E0>94 05 cut-by-jam] [jam 4] [frame E0>94 03] "},
        Case{"TwoFcAfterAFrameAreNoise", "FE FE 94 E0 03 FD FC FC 01", "[frame E0>94 03] [noise 3 stray FCFC01] "},
        Case{"JamAfterNoise", "FE FE 94 E0 03 FD 00 FC FC FC", "[frame E0>94 03] [noise 1 stray 00] [jam 3] "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSplitter, AFrameThatNeverEndsIsNoiseAndTheNextFrameIsFound) {
    std::vector<std::uint8_t> bytes{0xFE, 0xFE, 0x94, 0xE0};
    // Far more body bytes than a frame may hold, with no FD, so the frame can only end as too-long
    // noise.
    bytes.insert(bytes.end(), 3 * civ::FrameSplitter::maxBody, 0x11);
    const auto next = hexBytes("FE FE 94 E0 03 FD");
    bytes.insert(bytes.end(), next.begin(), next.end());
    const std::string log = split(bytes);
    // The noise covers every byte of the unended frame, but its sample holds only the four header
    // bytes and 28 of the 0x11 bytes, which is 56 hex digits.
    EXPECT_EQ(log, "[noise " + std::to_string(4 + 3 * civ::FrameSplitter::maxBody) +
                       " too-long FEFE94E0" + std::string(56, '1') + "] [frame E0>94 03] ");
}

// A frame directly followed by the jammer was garbled by a collision: the decoder holds each
// frame until the bytes after it (or a quiet line) show which it was.
TEST(FrameSplitter, AFrameDirectlyFollowedByTheJammerWasGarbled) {
    // Holding, the frame waits after its FD; the FC run right after it marks it garbled, and the
    // jam is then told on its own.
    EXPECT_EQ(split(hexBytes("FE FE 94 E2 2F 00 02 E0 94 19 00 94 FD FC FC FC FE FE 94 E0 03 FD"), 0, true),
              "[frame E2>94 2F 0002E094190094 garbled] [jam 3] [frame E0>94 03] ");
    // Piece sizes 1 to 4 make the FC bytes arrive in feeds after the FD, and the held frame must
    // still come out garbled.
    for (std::size_t piece = 1; piece <= 4; ++piece) {
        EXPECT_EQ(split(hexBytes("FE FE 94 E0 03 FD FC FC FC FC"), piece, true), "[frame E0>94 03 garbled] [jam 4] ");
    }
    // Without holding, the frame is told at its FD, before the jam is seen, so it stays complete.
    EXPECT_EQ(split(hexBytes("FE FE 94 E0 03 FD FC FC FC"), 0, false), "[frame E0>94 03] [jam 3] ")
        << "the simulator's radio hears frames at once";
}

// A live reader sees what waits for more bytes once the line goes quiet: a held frame, a
// jam run, noise; a frame still arriving stays open.
TEST(FrameSplitter, TellsWhatItHoldsWhenTheLineGoesQuiet) {
    Recorder recorder;
    civ::FrameSplitter splitter(recorder, true);
    const auto bytes = hexBytes("FE FE 94 E0 03 FD FE FE 94 E0 05 00 FC FC FC");
    splitter.feed(bytes.data(), bytes.size());
    // The first frame is told once the next preamble starts. The second is cut by the first FC,
    // but the FC run is held, since more FC bytes may follow.
    EXPECT_EQ(recorder.log, "[frame E0>94 03] [frame E0>94 05 00 cut-by-jam] ");
    EXPECT_TRUE(splitter.holding());
    // settle tells what is held as though the line had gone quiet, and clears holding().
    splitter.settle();
    EXPECT_EQ(recorder.log, "[frame E0>94 03] [frame E0>94 05 00 cut-by-jam] [jam 3] ");
    EXPECT_FALSE(splitter.holding());

    recorder.log.clear();
    const auto more = hexBytes("FE FE 94 E0 03 FD 01 02");
    splitter.feed(more.data(), more.size());
    EXPECT_EQ(recorder.log, "[frame E0>94 03] ");
    splitter.settle();
    // The stray bytes after the frame were held until settle told them as noise.
    EXPECT_EQ(recorder.log, "[frame E0>94 03] [noise 2 stray 0102] ");

    recorder.log.clear();
    const auto open = hexBytes("FE FE 94 E0 03 FD FE FE 94");
    splitter.feed(open.data(), open.size());
    // Only "FE FE 94" of the second frame has arrived; settle leaves it open, and the later feed
    // completes it as a normal frame.
    splitter.settle();
    EXPECT_EQ(recorder.log, "[frame E0>94 03] ");
    EXPECT_FALSE(splitter.holding()) << "a frame being received is not held";
    const auto rest = hexBytes("E0 04 FD");
    splitter.feed(rest.data(), rest.size());
    splitter.settle();
    EXPECT_EQ(recorder.log, "[frame E0>94 03] [frame E0>94 04] ");
}

// Bytes drawn mostly from the framing codes, where the splitter's decisions are.
TEST(FrameSplitter, AnyBytesAreAllAccountedForAndSplitTheSameInPieces) {
    // A fixed seed keeps the rounds repeatable.
    std::mt19937 random(11);
    const std::uint8_t alphabet[] = {0xFE, 0xFD, 0xFC, 0x94, 0xE0, 0x03, 0x00, 0xFF};
    for (int round = 0; round < 200; ++round) {
        // Lengths 0 to 299, so the empty input is covered too.
        std::vector<std::uint8_t> bytes(random() % 300);
        for (auto& byte : bytes) byte = alphabet[random() % sizeof alphabet];
        const std::string whole = split(bytes);
        // Random piece sizes from 1 to 7 must give exactly the log of one whole feed.
        EXPECT_EQ(split(bytes, 1 + random() % 7), whole);
        // Here only split's own check runs: every byte must be covered by exactly one event.
        split(bytes, 1 + random() % 7, true);  // holding: every byte still told once
    }
}

// A caller that keeps the bytes of what is not yet told (vestrel-capture) asks for long runs
// in pieces. The events are those of the splitter without pieces, each counting its pieces,
// and at no point do many bytes wait untold, whatever the runs.
class PieceRecorder : public Recorder {
public:
    void frame(const civ::Frame& frame) override {
        // Settles the pieces counted so far against this event before logging it.
        event(frame.busBytes);
        Recorder::frame(frame);
    }
    void jam(std::size_t count) override {
        event(count);
        Recorder::jam(count);
    }
    void noise(const civ::Noise& noise) override {
        event(noise.count);
        Recorder::noise(noise);
    }
    void piece(const civ::Piece& piece) override {
        static const char* const runs[] = {"noise", "jam", "preamble"};
        pieceLog += std::string(runs[static_cast<int>(piece.run)]) + " ";
        // Piece bytes belong to the next event, so they are kept apart until event subtracts them.
        inPieces += piece.count;
        told += piece.count;
    }
    void event(std::size_t count) {
        // An event must be larger than the pieces already sent for it: with 16 bytes in pieces, a
        // 20-byte run leaves 4 new bytes.
        EXPECT_LT(inPieces, count) << "an event holds its pieces and a byte of its own";
        // Only the bytes not already sent as pieces are added, so told counts each byte once.
        told += count - inPieces;
        inPieces = 0;
    }

    std::string pieceLog;
    std::size_t inPieces = 0;  // of the next event
    std::size_t told = 0;      // bytes told, in pieces or events
};

TEST(FrameSplitter, LongRunsAreToldInPiecesAsTheyGrowAndTheEventsStayTheSame) {
    constexpr std::size_t limit = 8;
    // 3000 FC bytes with limit 8 should give (3000 - 1) / 8 = 374 jam pieces.
    constexpr std::size_t n = 3000;  // far more than a frame's body
    const auto many = [](std::size_t count, const char* byte) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += std::string(byte) + " ";
        return text;
    };
    const auto pieces = [](std::size_t count, const char* run) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += std::string(run) + " ";
        return text;
    };
    struct Run {
        const char* name;
        std::string bytes;  // between two frames
        std::string pieces;
    };
    // A run of n is told in pieces while more than the limit of it is untold: (n - 1) / limit.
    const std::vector<Run> runs = {
        {"Noise", many(n, "01"), pieces((n - 1) / limit, "noise")},
        {"Jam", many(n, "FC"), pieces((n - 1) / limit, "jam")},
        {"JamAfterNoise", "01 02 " + many(n, "FC"), pieces((n - 1) / limit, "jam")},
        {"PreambleOfAFrame", many(n, "FE") + "94 E0 04 FD", pieces((n - 1) / limit, "preamble")},
        // The preamble becomes noise with the FD: its pieces are the noise's first.
        {"PreambleCutOff", many(n, "FE") + "FD", pieces((n - 1) / limit, "preamble") + "noise "},
        {"FrameWithoutEnd", "FE FE 94 E0 " + many(n, "11"), pieces((4 + n - 1) / limit, "noise")},
        {"GarbledFrameAndALongJam", "FE FE 94 E0 03 FD " + many(n, "FC"), pieces((n - 1) / limit, "jam")},
        {"Short", "01 02 FC FC FC " + many(limit, "FE") + "94 E0 03 FD", ""},
        // Each run's pieces are its own: the next run is cut as the first was.
        {"NoiseAFrameAndAJam", many(n, "01") + "FE FE 94 E0 03 FD " + many(n, "FC"),
         pieces((n - 1) / limit, "noise") + pieces((n - 1) / limit, "jam")},
        {"JamThenPreamble", many(n, "FC") + many(n, "FE") + "94 E0 03 FD",
         pieces((n - 1) / limit, "jam") + pieces((n - 1) / limit, "preamble")},
        {"NoiseThenJam", many(n, "01") + many(n, "FC"), pieces((n - 1) / limit, "noise") + pieces((n - 1) / limit, "jam")},
        {"FrameCutByAJam", many(n, "FE") + "94 E0 05 00 " + many(n, "FC"),
         pieces((n - 1) / limit, "preamble") + pieces((n - 1) / limit, "jam")},
        {"PreambleThenNoise", many(n, "FE") + "94 E0 03 FD " + many(n, "01"),
         pieces((n - 1) / limit, "preamble") + pieces((n - 1) / limit, "noise")},
    };
    for (const Run& run : runs) {
        // Each run sits between two complete frames, so the frame before it and the frame after it
        // end the run.
        const auto bytes = hexBytes("FE FE 94 E0 03 FD " + run.bytes + " FE FE E0 94 03 00 40 07 14 00 FD");
        // Reads of 1 byte, 5 bytes, and the whole input at once.
        for (const std::size_t read : {std::size_t{1}, std::size_t{5}, bytes.size()}) {
            Recorder plain;
            PieceRecorder cutter;
            // whole has no limit and gives the expected events; cut uses limit 8 and must log the
            // same events plus pieces.
            civ::FrameSplitter whole(plain, true), cut(cutter, true, limit);
            std::size_t most = 0;  // untold bytes after a read
            for (std::size_t at = 0; at < bytes.size(); at += read) {
                const std::size_t count = std::min(read, bytes.size() - at);
                whole.feed(bytes.data() + at, count);
                cut.feed(bytes.data() + at, count);
                // Bytes fed so far minus bytes told, in pieces or events, is what the splitter
                // still keeps untold.
                most = std::max(most, at + count - cutter.told);
            }
            whole.finish();
            cut.finish();
            EXPECT_EQ(cutter.log, plain.log) << run.name << " in reads of " << read;
            EXPECT_EQ(cutter.told, bytes.size()) << run.name;
            // The piece count depends only on the run, not on how the reads fall.
            EXPECT_EQ(cutter.pieceLog, run.pieces) << run.name << " in reads of " << read;
            // A frame's body, its preamble's last piece, the jammer that may follow it, the read.
            EXPECT_LE(most, civ::FrameSplitter::maxBody + 2 * limit + read) << run.name << " in reads of " << read;
        }
    }
}

// Random bytes mostly of the framing codes with long runs among them, in random reads.
TEST(FrameSplitter, PiecesOfAnyRunsAddUpToTheSameEvents) {
    std::mt19937 random(5);
    const std::uint8_t alphabet[] = {0xFE, 0xFD, 0xFC, 0x94, 0xE0, 0x03, 0x00};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < 400) {
            const std::uint8_t byte = alphabet[random() % sizeof alphabet];
            // About one draw in four repeats its byte 1 to 40 times, which builds runs long enough
            // to be sent as pieces.
            bytes.insert(bytes.end(), random() % 4 == 0 ? 1 + random() % 40 : 1, byte);
        }
        Recorder plain;
        PieceRecorder pieces;
        // Limits from 2 to 11 vary where the pieces are cut.
        civ::FrameSplitter whole(plain, true), cut(pieces, true, 2 + random() % 10);
        whole.feed(bytes.data(), bytes.size());
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t count = std::min<std::size_t>(1 + random() % 9, bytes.size() - at);
            cut.feed(bytes.data() + at, count);
            at += count;
        }
        whole.finish();
        cut.finish();
        // ASSERT stops at the first round that differs, so the report names one failing round.
        ASSERT_EQ(pieces.log, plain.log) << "round " << round;
        ASSERT_EQ(pieces.told, bytes.size()) << "round " << round;
    }
}

}  // namespace
