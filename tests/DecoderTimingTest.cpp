// The decoder's notion of time, through its library: exact capture times, the monitor's
// batches read live, and files without times; and what waits for a quiet line.

#include "Decoder.h"
#include "JsonWriter.h"
#include "Output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Captures what an Output writes, through a memory stream.
class Captured {
public:
    Captured() : file(open_memstream(&data, &size)) {}
    ~Captured() {
        std::fclose(file);
        std::free(data);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::FILE* stream() { return file; }
    std::string text() {
        std::fflush(file);
        return std::string(data, size);
    }

private:
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file;
};

// Seconds on the input's clock; the wall time shown is the same moment after the epoch.
Moment at(double seconds) {
    using namespace std::chrono;
    return Moment{seconds, system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(seconds)))};
}

struct Decoding {
    Captured out, errors;
    Output output{out.stream()}, errorOutput{errors.stream()};
    JsonWriter writer{output};
    Decoder decoder;

    explicit Decoding(Timing timing, bool stamped = true) : decoder(writer, errorOutput, Decoder::Settings{stamped}) {
        decoder.startSource(Source{"bus", true, timing});
    }
    void feed(const char* bytes, std::size_t size, double seconds) { decoder.input(bytes, size, at(seconds)); }
    std::string json() {
        output.flush();
        return out.text();
    }
};

const char request[] = "\xFE\xFE\x94\xE0\x03\xFD";
const char answer[] = "\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD";

// A capture knows when each piece came: the answer's delay is exact. Read live, the times
// are the monitor's batches: the delay is given to 10 ms and says so. A file has none.
TEST(DecoderTiming, AnswerTimesNoFinerThanTheInputKnows) {
    struct Case {
        Timing timing;
        const char* answerField;
        const char* summaryTimes;
    };
    for (const Case& c : {Case{Timing::Exact, "\"answer_ms\":8.7,\"frequency_hz\"", "\"answer_ms\":{\"94\":{\"count\":1,\"median\":8.7,\"worst\":8.7}}"},
                          Case{Timing::Batches, "\"answer_ms\":10,\"answer_resolution_ms\":10,\"frequency_hz\"",
                               "\"answer_ms\":{\"94\":{\"count\":1,\"median\":10,\"worst\":10,\"resolution\":10}}"},
                          Case{Timing::None, "\"role\":\"answer\",\"frequency_hz\"", "\"answer_ms\":{}"}}) {
        Decoding run(c.timing);
        run.feed(request, sizeof request - 1, 100.0);
        run.feed(answer, sizeof answer - 1, 100.0087);
        run.decoder.finish();
        run.writer.summary(run.decoder.summary());
        const std::string json = run.json();
        EXPECT_NE(json.find(c.answerField), std::string::npos) << json;
        EXPECT_NE(json.find(c.summaryTimes), std::string::npos) << json;
        EXPECT_EQ(json.find("\"time\":"), c.timing == Timing::None ? std::string::npos : 16u) << json;
    }
}

// Noise is told when the line goes quiet, stamped with when it came; a frame waits to see
// whether the jammer follows it, and keeps its own time.
TEST(DecoderTiming, WhatWaitsForAQuietLineKeepsTheTimeItCame) {
    Decoding run(Timing::Batches);
    run.feed("\x01\x02", 2, 100.0);
    run.decoder.timePassed(at(100.02));
    EXPECT_EQ(run.json(), "") << "not quiet yet";
    EXPECT_NEAR(run.decoder.nextDeadline(), 100.0 + Decoder::quietAfter, 1e-9);
    run.decoder.timePassed(at(100.3));
    EXPECT_EQ(run.json(), "{\"kind\":\"noise\",\"time\":\"1970-01-01T00:01:40.000Z\",\"bytes\":2,\"data\":\"0102\","
                          "\"meaning\":\"bytes outside any frame\"}\n");
    EXPECT_LT(run.decoder.nextDeadline(), 0) << "nothing waits";

    Decoding capture(Timing::Exact);  // a capture's next piece after a pause is a quiet line too
    capture.feed(request, sizeof request - 1, 200.0);
    capture.feed("\xFC\xFC\xFC", 3, 200.5);
    capture.feed("\xFE", 1, 200.6);
    const std::string json = capture.json();
    EXPECT_NE(json.find("{\"kind\":\"frame\",\"time\":\"1970-01-01T00:03:20.000Z\""), std::string::npos) << json;
    EXPECT_EQ(json.find("garbled"), std::string::npos) << "the jammer came after a quiet line: " << json;
    EXPECT_NE(json.find("{\"kind\":\"jam\",\"time\":\"1970-01-01T00:03:20.500Z\",\"bytes\":3}"), std::string::npos)
        << json;
}

// A capture's times drive the second a request waits: no clock of the machine's is needed.
// However late the input shows that a second has ended (the next packet, seconds on; live,
// the next piece or a time-out), the request is told at the end of its second, in time order.
TEST(DecoderTiming, AnUnansweredRequestIsToldAtTheEndOfItsSecond) {
    struct Case {
        const char* name;
        Timing timing;
        bool timeOut;  // time passes without input; else the next piece comes then
        double then;
        std::vector<std::string> notes;  // the times of the notes, in order
    };
    const std::vector<Case> cases = {
        {"a capture's next packet", Timing::Exact, false, 11.2, {"00:00:11.000"}},
        {"a capture's packet 4 s on", Timing::Exact, false, 14.0, {"00:00:11.000", "00:00:11.500"}},
        {"live, the next piece", Timing::Batches, false, 11.2, {"00:00:11.000"}},
        {"live, a time-out", Timing::Batches, true, 11.35, {"00:00:11.000"}},
    };
    for (const Case& c : cases) {
        Decoding run(c.timing);
        run.feed(request, sizeof request - 1, 10.0);
        run.feed("\xFE\xFE\x98\xE0\x03\xFD", 6, 10.5);
        if (c.timeOut) {
            run.decoder.timePassed(at(c.then));
        } else {
            run.feed("\xFE", 1, c.then);
        }
        const std::string json = run.json();
        std::vector<std::string> notes;
        for (std::size_t note = json.find("{\"kind\":\"note\""); note != std::string::npos;
             note = json.find("{\"kind\":\"note\"", note + 1)) {
            notes.push_back(json.substr(note + 34, 12));  // its time of day
        }
        EXPECT_EQ(notes, c.notes) << c.name << ": " << json;
        EXPECT_NE(json.find("\"time\":\"1970-01-01T00:00:11.000Z\",\"text\":\"no answer within 1 s\",\"from\":\"E0\","
                            "\"to\":\"94\""), std::string::npos) << c.name << ": " << json;
        // Every event and report in the order of its time.
        std::string last;
        for (std::size_t time = json.find("\"time\":\""); time != std::string::npos; time = json.find("\"time\":\"", time + 1)) {
            const std::string shown = json.substr(time + 8, 24);
            EXPECT_LE(last, shown) << c.name << ": " << json;
            last = shown;
        }
    }
}

// An answer within its second is an answer, though the packet after it (too soon to settle
// the answer on its own) comes after the second has ended.
TEST(DecoderTiming, AnAnswerWithinItsSecondCountsThoughTheNextPieceComesAfterIt) {
    Decoding run(Timing::Exact);
    run.feed(request, sizeof request - 1, 10.0);
    run.feed(answer, sizeof answer - 1, 10.99);
    run.feed(request, sizeof request - 1, 11.01);
    const std::string json = run.json();
    EXPECT_NE(json.find("\"role\":\"answer\",\"answer_ms\":990.0"), std::string::npos) << json;
    EXPECT_EQ(json.find("no answer within 1 s"), std::string::npos) << json;
    EXPECT_EQ(json.find("nobody asked"), std::string::npos) << json;
}

// A capture's answer times are what it says, as its frequencies are: given without --time,
// which adds the events' own times. Read live, the times are the decoder's reading of its
// input, and come only with --time; a file without times has none.
TEST(DecoderTiming, ACapturesAnswerTimesNeedNoAskingForLiveOnesDo) {
    struct Case {
        Timing timing;
        bool given;
    };
    for (const Case& c : {Case{Timing::Exact, true}, Case{Timing::Batches, false}, Case{Timing::None, false}}) {
        Decoding run(c.timing, false);
        run.feed(request, sizeof request - 1, 100.0);
        run.feed(answer, sizeof answer - 1, 100.0087);
        run.decoder.finish();
        run.writer.summary(run.decoder.summary());
        const std::string json = run.json();
        EXPECT_EQ(json.find("\"role\":\"answer\",\"answer_ms\":8.7,\"frequency_hz\"") != std::string::npos, c.given) << json;
        EXPECT_EQ(json.find("\"answer_ms\":{\"94\":{\"count\":1,\"median\":8.7,\"worst\":8.7}}") != std::string::npos, c.given)
            << json;
        EXPECT_EQ(json.find("\"time\":"), std::string::npos) << "the events' times only with --time: " << json;
    }
}

// A frame held to see whether the jammer follows it came when it came: an answer heard within
// the request's second is its answer, however late the line goes quiet or the next bytes
// come; one heard after it is nobody's, and the set it would confirm changes nothing.
TEST(DecoderTiming, AnAnswerHeardWithinTheSecondIsNotTakenForLate) {
    const char set[] = "\xFE\xFE\x94\xE0\x05\x00\x06\x08\x07\x00\xFD";
    const char ok[] = "\xFE\xFE\xE0\x94\xFB\xFD";
    struct Case {
        const char* name;
        double answerAt;
        bool moreBytes;  // the next bytes come before the line goes quiet
        bool confirmed;
    };
    for (const Case& c : {Case{"quiet line", 100.98, false, true}, Case{"more bytes", 100.98, true, true},
                          Case{"late", 101.2, false, false}}) {
        SCOPED_TRACE(c.name);
        Decoding run(Timing::Batches);
        run.feed(set, sizeof set - 1, 100.0);
        run.feed(ok, sizeof ok - 1, c.answerAt);
        if (c.moreBytes) run.feed(request, sizeof request - 1, c.answerAt + 0.03);
        // The wait loop: time passes until nothing waits for it.
        for (int i = 0; i < 10 && run.decoder.nextDeadline() >= 0 && run.decoder.nextDeadline() < 101.5; ++i) {
            const double deadline = run.decoder.nextDeadline();
            EXPECT_GE(deadline, c.answerAt) << "a deadline that has passed already spins the loop";
            run.decoder.timePassed(at(deadline));
        }
        const std::string json = run.json();
        EXPECT_EQ(json.find("\"meaning\":\"OK\",\"role\":\"answer\"") != std::string::npos, c.confirmed) << json;
        EXPECT_EQ(json.find("{\"kind\":\"radio\",\"time\":") != std::string::npos, c.confirmed) << json;
        EXPECT_EQ(json.find("no answer within 1 s") == std::string::npos, c.confirmed) << json;
    }
}

}  // namespace
