#include "HubRouter.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Frames of a radio at 94 and controllers at E0 and E1.
const std::string readFrequency = "FE FE 94 E0 03 FD";
const std::string frequency = "FE FE E0 94 03 00 40 07 14 00 FD";
const std::string readMode = "FE FE 94 E0 04 FD";
const std::string mode = "FE FE E0 94 04 01 01 FD";
const std::string readMeter = "FE FE 94 E0 15 02 FD";
const std::string meter = "FE FE E0 94 15 02 01 20 FD";
const std::string setFrequency = "FE FE 94 E0 05 00 40 07 14 00 FD";
const std::string ok = "FE FE E0 94 FB FD";
const std::string ng = "FE FE E0 94 FA FD";
const std::string transceive = "FE FE 00 94 00 00 50 07 14 00 FD";

// Everything the router sends, and the notes worth a warning or a look, in order.
class Log : public HubRouter::Sink {
public:
    void toRadio(std::string_view frame, std::size_t) override { lines.push_back("radio < " + hex(frame)); }
    void toProgram(std::size_t program, std::string_view frame) override {
        lines.push_back(std::to_string(program) + " < " + hex(frame));
    }
    void heard(int port, std::string_view bytes, HubRouter::Note note) override {
        const std::string from = port == HubRouter::radio ? "radio" : std::to_string(port);
        switch (note) {
        case HubRouter::Note::Stray: lines.push_back("! " + from + " stray " + hex(bytes)); break;
        case HubRouter::Note::HalfFrame: lines.push_back("! " + from + " half " + hex(bytes)); break;
        case HubRouter::Note::Dropped: lines.push_back("! " + from + " dropped " + hex(bytes)); break;
        case HubRouter::Note::Joined: lines.push_back("! " + from + " joined"); break;
        case HubRouter::Note::Late: lines.push_back("! late " + hex(bytes)); break;
        case HubRouter::Note::RadioNoise: lines.push_back("! radio noise " + hex(bytes)); break;
        case HubRouter::Note::Echo: lines.push_back("! echo"); break;
        default: break;
        }
    }
    std::vector<std::string> lines;
};

// A step: "N bytes" program N writes, "r bytes" the radio's port, "x N" program N closes its
// port, "t" the clock is looked at; any of them may begin with "@seconds " to set the time.
void play(HubRouter& router, const std::vector<std::string>& steps) {
    double now = 0;
    for (std::string step : steps) {
        if (step[0] == '@') {
            const std::size_t space = step.find(' ');
            now = std::stod(step.substr(1, space - 1));
            step = step.substr(space + 1);
        }
        const std::string rest = step.size() > 2 ? step.substr(2) : "";
        if (step[0] == 'r') {
            const std::string bytes = unhex(rest);
            router.fromRadio(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now);
        } else if (step[0] == 'x') {
            router.programGone(std::stoul(rest), now);
        } else if (step[0] == 't') {
            router.tick(now);
        } else {
            const std::string bytes = unhex(rest);
            router.fromProgram(std::stoul(step.substr(0, 1)), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size(), now);
        }
    }
}

struct Case {
    const char* rule;
    std::vector<std::string> steps;
    std::vector<std::string> expected;
};

std::string to(int program, const std::string& frame) { return std::to_string(program) + " < " + frame; }
std::string radio(const std::string& frame) { return "radio < " + frame; }
std::string from(int program, const std::string& frame) { return std::to_string(program) + " " + frame; }
std::string fromRadio(const std::string& frame) { return "r " + frame; }

const Case cases[] = {
    {"a request goes to the radio, its answer to the asker alone",
     {from(0, readFrequency), fromRadio(frequency)},
     {radio(readFrequency), to(0, frequency)}},
    {"a wake-up run of FE goes before its frame",
     {from(0, "FE FE FE FE FE FE FE 94 E0 03 FD")},
     {radio("FE FE FE FE FE FE FE 94 E0 03 FD")}},
    {"a frame written in pieces goes once it is whole",
     {from(0, "FE FE 94"), from(0, "E0 03"), from(0, "FD")},
     {radio(readFrequency)}},
    {"stray bytes and half frames go nowhere, with a warning",
     {from(0, "12 34 FD"), from(0, "FE FE 94 E0 03"), from(0, readMode), from(1, "FE FE 94 E0 03 FC FC FC")},
     {"! 0 stray 12 34 FD", "! 0 half FE FE 94 E0 03", radio(readMode), "! 1 half FE FE 94 E0 03"}},
    {"one exchange at a time: the next request goes once the answer has come",
     {from(0, readFrequency), from(1, readMode), fromRadio(frequency), fromRadio(mode)},
     {radio(readFrequency), to(0, frequency), radio(readMode), to(1, mode)}},
    {"programs are served in turn, each one's frames in its order",
     {from(0, readFrequency + " " + readMode + " " + setFrequency), from(1, readMeter), from(2, setFrequency),
      fromRadio(frequency), fromRadio(meter), fromRadio(ok), fromRadio(mode), fromRadio(ok)},
     {radio(readFrequency), to(0, frequency), radio(readMeter), to(1, meter), radio(setFrequency), to(2, ok),
      radio(readMode), to(0, mode), radio(setFrequency), to(0, ok)}},
    {"no answer within the wait: the next request goes, and a late answer goes to nobody",
     {"@0 " + from(0, readFrequency), from(1, readMode), "@0.499 t", "@0.5 t", "@0.6 " + fromRadio(frequency),
      fromRadio(mode)},
     {radio(readFrequency), radio(readMode), "! late " + frequency, to(1, mode)}},
    {"two programs at E0: each answer goes by the request awaited, OK and NG too",
     {from(0, readFrequency), from(1, setFrequency), from(2, setFrequency), fromRadio(frequency), fromRadio(ok),
      fromRadio(ng)},
     {radio(readFrequency), to(0, frequency), radio(setFrequency), to(1, ok), radio(setFrequency), to(2, ng)}},
    {"an answer must have the request's command and sub-command",
     {from(0, readMeter), fromRadio("FE FE E0 94 15 11 00 40 FD"), fromRadio(frequency), fromRadio(meter)},
     {radio(readMeter), to(0, "FE FE E0 94 15 11 00 40 FD"), to(1, "FE FE E0 94 15 11 00 40 FD"),
      to(2, "FE FE E0 94 15 11 00 40 FD"), to(0, frequency), to(1, frequency), to(2, frequency), to(0, meter)}},
    {"a read awaited is not asked again: its answer goes to each asker",
     {from(0, readFrequency), from(1, readFrequency), fromRadio(frequency)},
     {radio(readFrequency), "! 1 joined", to(0, frequency), to(1, frequency)}},
    {"a read waiting is not asked again",
     {from(0, readMode), from(1, readFrequency), from(2, readFrequency), fromRadio(mode), fromRadio(frequency)},
     {radio(readMode), "! 2 joined", to(0, mode), radio(readFrequency), to(1, frequency), to(2, frequency)}},
    {"a set is asked again, and so is a read behind the program's own waiting",
     {from(0, setFrequency), from(1, setFrequency), from(2, readMode), from(1, readMode), fromRadio(ok),
      fromRadio(ok), fromRadio(mode), fromRadio(mode)},
     {radio(setFrequency), to(0, ok), radio(setFrequency), to(1, ok), radio(readMode), to(2, mode), radio(readMode),
      to(1, mode)}},
    {"frames to everyone and to controllers go at once, needing no answer",
     {from(0, readFrequency), from(1, "FE FE 00 E0 00 00 50 07 14 00 FD"), from(2, "FE FE E1 E0 1C 00 01 FD"),
      fromRadio(frequency)},
     {radio(readFrequency), radio("FE FE 00 E0 00 00 50 07 14 00 FD"), radio("FE FE E1 E0 1C 00 01 FD"),
      to(0, frequency)}},
    {"what else the radio says goes to every program, an exchange awaited or not",
     {fromRadio(transceive), from(0, readFrequency), fromRadio(transceive), fromRadio(frequency)},
     {to(0, transceive), to(1, transceive), to(2, transceive), radio(readFrequency), to(0, transceive),
      to(1, transceive), to(2, transceive), to(0, frequency)}},
    {"an echo goes to the program whose frame it was, and only to it",
     {from(0, readFrequency), fromRadio(readFrequency), from(1, "FE FE 00 E1 00 00 50 07 14 00 FD"),
      fromRadio("FE FE 00 E1 00 00 50 07 14 00 FD"), fromRadio(frequency)},
     {radio(readFrequency), "! echo", to(0, readFrequency), radio("FE FE 00 E1 00 00 50 07 14 00 FD"), "! echo",
      to(1, "FE FE 00 E1 00 00 50 07 14 00 FD"), to(0, frequency)}},
    {"an echo that comes after its request's wait has ended still goes to that program alone",
     {"@0 " + from(0, readFrequency), "@0.5 t", "@0.6 " + fromRadio(readFrequency), fromRadio(frequency)},
     {radio(readFrequency), "! echo", to(0, readFrequency), "! late " + frequency}},
    {"so does the late echo of a frame needing no answer",
     {"@0 " + from(1, "FE FE 00 E1 00 00 50 07 14 00 FD"), "@5 t", fromRadio("FE FE 00 E1 00 00 50 07 14 00 FD")},
     {radio("FE FE 00 E1 00 00 50 07 14 00 FD"), "! echo", to(1, "FE FE 00 E1 00 00 50 07 14 00 FD")}},
    {"a program joining a read whose echo came gets the echo of its own",
     {from(0, readFrequency), fromRadio(readFrequency), from(1, readFrequency), fromRadio(frequency)},
     {radio(readFrequency), "! echo", to(0, readFrequency), "! 1 joined", to(1, readFrequency), to(0, frequency),
      to(1, frequency)}},
    {"a program gone: what it waits for is dropped, and so is its answer",
     {from(0, readFrequency + " " + readMode), from(1, readMeter), "x 0", fromRadio(frequency), fromRadio(meter)},
     {radio(readFrequency), radio(readMeter), to(1, meter)}},
    {"a program gone: a read others joined stays theirs",
     {from(0, readMode), from(1, readFrequency), from(2, readFrequency), "x 1", fromRadio(mode),
      fromRadio(frequency)},
     {radio(readMode), "! 2 joined", to(0, mode), radio(readFrequency), to(2, frequency)}},
    {"a program gone: the half frame it wrote is not finished by the next one on its port",
     {from(1, "FE FE 94 E0"), "x 1", from(1, "03 FD " + readMode)},
     {"! 1 stray 03 FD", radio(readMode)}},
    {"bytes from the radio that are no whole frame go nowhere",
     {fromRadio("12 FE FE E0 94 03 00"), fromRadio("FE FE E0 94 03 FC FC FC"), fromRadio(transceive)},
     {"! radio noise 12", "! radio noise FE FE E0 94 03 00", "! radio noise FE FE E0 94 03",
      "! radio noise FC FC FC", to(0, transceive), to(1, transceive), to(2, transceive)}},
};

TEST(HubRouter, FollowsEachRoutingRule) {
    for (const Case& test : cases) {
        Log log;
        HubRouter router(3, log, {});
        play(router, test.steps);
        EXPECT_EQ(log.lines, test.expected) << test.rule;
    }
}

TEST(HubRouter, CountsEachProgramsRequestsAnswersAndWaits) {
    Log log;
    HubRouter router(2, log, {});
    play(router, {"@0 " + from(0, readFrequency), from(1, setFrequency + " " + readMode), "@0.010 " + fromRadio(frequency),
                  "@0.020 " + fromRadio(ng), "@1 t", "@2 " + from(1, readMeter), "@2.1 " + fromRadio(meter)});
    const HubRouter::Counts& first = router.counts(0);
    EXPECT_EQ(first.requests, 1u);
    EXPECT_EQ(first.answers, 1u);
    EXPECT_EQ(first.waits.worst(), 0);
    const HubRouter::Counts& second = router.counts(1);
    EXPECT_EQ(second.requests, 3u);
    EXPECT_EQ(second.answers, 2u);
    EXPECT_EQ(second.ng, 1u);
    EXPECT_EQ(second.noAnswer, 1u);  // the read of the mode
    EXPECT_DOUBLE_EQ(second.waits.worst(), 0.020);
    EXPECT_NEAR(second.waits.median(), 0.010, 0.0005);
}

TEST(HubRouter, DropsWhatIsPastAProgramsQueueAndStillServesTheOthers) {
    Log log;
    HubRouter router(2, log, {});
    std::string flood;
    for (int frame = 0; frame < 40; ++frame) flood += setFrequency + " ";
    play(router, {from(0, flood), from(1, readMode)});
    // One awaited, 32 waiting, the rest dropped.
    EXPECT_EQ(router.counts(0).dropped, 40u - 1 - 32);
    EXPECT_EQ(router.counts(0).requests, 33u);
    play(router, {fromRadio(ok), fromRadio(mode)});
    const std::vector<std::string> last(log.lines.end() - 4, log.lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{to(0, ok), radio(readMode), to(1, mode), radio(setFrequency)}));
}

TEST(HubRouter, TellsWhetherTheRadiosPortEchoes) {
    Log withEcho, without;
    HubRouter echoing(1, withEcho, {}), plain(1, without, {});
    play(echoing, {from(0, readFrequency), fromRadio(readFrequency), fromRadio(frequency)});
    play(plain, {from(0, readFrequency), fromRadio(frequency)});
    EXPECT_TRUE(echoing.radioEchoes());
    EXPECT_FALSE(plain.radioEchoes());
}

TEST(HubRouter, SaysWhenItNextHasSomethingToDo) {
    Log log;
    HubRouter router(1, log, {0.25, 32});
    EXPECT_LT(router.deadline(), 0);
    play(router, {"@1 " + from(0, readFrequency)});
    EXPECT_DOUBLE_EQ(router.deadline(), 1.25);
    play(router, {"@1.1 " + fromRadio(frequency)});
    EXPECT_LT(router.deadline(), 0);
}

// A shared wire, 1 ms a byte: the port echoes, so the hub waits for quiet and sends again
// after a collision.
TEST(HubRouter, OnAWireThatEchoesSendsOnlyAfterThreeByteTimesOfQuiet) {
    Log log;
    HubRouter router(2, log, {0.5, 32, 0.001});
    play(router, {"@0 " + from(0, readFrequency), "@0.006 " + fromRadio(readFrequency),
                  "@0.017 " + fromRadio(frequency), "@0.018 " + from(1, readMode), "@0.0199 t"});
    EXPECT_EQ(log.lines, (std::vector<std::string>{radio(readFrequency), "! echo", to(0, readFrequency),
                                                   to(0, frequency)}))
        << "sent before the wire had been quiet for three byte times";
    play(router, {"@0.0201 t"});
    EXPECT_EQ(log.lines.back(), radio(readMode));
    // Something else on the wire just before a frame's turn puts it off again.
    play(router, {"@0.027 " + fromRadio(readMode), "@0.030 " + fromRadio(mode), "@0.031 " + from(0, readMeter), "@0.032 " + fromRadio(transceive),
                  "@0.0349 t"});
    EXPECT_EQ(log.lines.back(), to(1, transceive));
    play(router, {"@0.0351 t"});
    EXPECT_EQ(log.lines.back(), radio(readMeter));
}

// The answer wait counts from when the request has left the wire: a request held for a quiet
// wire, or a long one, gets the whole wait for its echo and answer.
TEST(HubRouter, OnAWireThatEchoesTheAnswerWaitBeginsWhenTheFrameHasGone) {
    Log log;
    HubRouter router(2, log, {0.1, 32, 0.001});
    play(router, {"@0 " + from(0, readMode), "@0.006 " + fromRadio(readMode), "@0.014 " + fromRadio(mode)});
    // The radio talks until 0.100: the read goes at 0.103 and is on the wire until 0.109.
    play(router, {"@0.100 " + fromRadio(transceive), "@0.101 " + from(1, readFrequency), "@0.1031 t"});
    EXPECT_EQ(log.lines.back(), radio(readFrequency));
    play(router, {"@0.205 t", "@0.206 " + fromRadio(readFrequency), "@0.207 " + fromRadio(frequency)});
    EXPECT_EQ(log.lines.back(), to(1, frequency)) << "the wait ended before the request had its full time";
    EXPECT_EQ(router.counts(1).noAnswer, 0u);
}

TEST(HubRouter, OnAWireThatEchoesAFrameThatCollidesGoesAgainAtMostThreeTimes) {
    Log log;
    HubRouter router(1, log, {0.5, 32, 0.001});
    play(router, {"@0 " + from(0, readMode), "@0.006 " + fromRadio(readMode), "@0.014 " + fromRadio(mode)});
    double now = 0.1;
    play(router, {"@0.1 " + from(0, readFrequency)});
    int sent = 1;
    for (int collision = 0; collision < 5; ++collision) {
        now += 0.006;
        play(router, {"@" + std::to_string(now) + " " + fromRadio("FE FE 94 E0 03 FC FC FC")});
        // Told once the jam ends: the next bytes on the wire, or here a byte of noise.
        play(router, {"@" + std::to_string(now) + " r 00"});
        for (int step = 0; step < 20; ++step) {
            now += 0.001;
            play(router, {"@" + std::to_string(now) + " t"});
        }
        sent = static_cast<int>(std::count(log.lines.begin(), log.lines.end(), radio(readFrequency)));
    }
    EXPECT_EQ(sent, 1 + HubRouter::maxTries);
    // Its echo and answer once it gets through.
    play(router, {"@" + std::to_string(now + 0.001) + " " + fromRadio(readFrequency),
                  "@" + std::to_string(now + 0.002) + " " + fromRadio(frequency)});
    EXPECT_EQ(log.lines.back(), to(0, frequency));
}

TEST(HubRouter, OnAPortWithoutEchoSendsAtOnceWhateverTheWire) {
    Log log;
    HubRouter router(2, log, {0.5, 32, 0.001});
    play(router, {"@0 " + from(0, readFrequency), "@0.010 " + fromRadio(frequency), "@0.010 " + from(1, readMode)});
    EXPECT_EQ(log.lines.back(), radio(readMode));
}

}  // namespace
