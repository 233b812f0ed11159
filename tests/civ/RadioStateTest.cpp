#include "RadioState.h"

#include "CivTestSupport.h"
#include "Commands.h"
#include "Exchanges.h"
#include "FrameSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The decoder's road in small: bus bytes through the splitter, each frame decoded and paired,
// and what RadioStates says after each frame written down.
class Bus : private civ::FrameSplitter::Sink {
public:
    static constexpr double answerWait = 1.0;  // the decoder's

    // A line of bus bytes at a time in seconds (negative: no time, as in a listing file).
    void feed(double time, const std::string& hex) {
        if (time >= 0) {
            exchanges.expire(time, answerWait, [](const civ::Request&) {});
            now = time;
        }
        const std::vector<std::uint8_t> bytes = hexBytes(hex);
        splitter.feed(bytes.data(), bytes.size());
        splitter.settle();  // each line ends what is on the wire, as a quiet line would
    }

    civ::RadioStates radios;
    std::vector<std::string> events;

private:
    void frame(const civ::Frame& frame) override {
        civ::decode(frame, decoded, std::nullopt, civ::findModel(civ::radioOf(frame)));
        const civ::Exchanges::Outcome outcome = exchanges.see(frame, now);
        if (const civ::RadioState* state = radios.see(frame, decoded, outcome.role)) events.push_back(shown(*state));
    }
    void jam(std::size_t) override {}
    void noise(const civ::Noise&) override {}

    static std::string shown(const civ::RadioState& state) {
        static const char digits[] = "0123456789ABCDEF";
        std::string text{digits[state.address >> 4], digits[state.address & 15]};
        if (state.frequencyHz) text += " hz=" + std::to_string(*state.frequencyHz);
        if (state.mode) text += std::string(" mode=") + civ::modeName(*state.mode);
        if (state.filter) text += " filter=" + std::to_string(state.filter);
        if (state.dataMode) text += std::string(" data=") + *state.dataMode;
        if (state.ptt) text += std::string(" ptt=") + (*state.ptt ? "on" : "off");
        if (state.split) text += std::string(" split=") + (*state.split ? "on" : "off");
        const civ::VfoState& other = state.unselected;
        if (other.frequencyHz) text += " other.hz=" + std::to_string(*other.frequencyHz);
        if (other.mode) text += std::string(" other.mode=") + civ::modeName(*other.mode);
        if (other.filter) text += " other.filter=" + std::to_string(other.filter);
        if (other.dataMode) text += std::string(" other.data=") + *other.dataMode;
        if (state.vfo) text += std::string(" vfo=") + *state.vfo;
        if (state.band) text += std::string(" band=") + *state.band;
        if (state.dualWatch) text += std::string(" dualwatch=") + (*state.dualWatch ? "on" : "off");
        if (state.satellite) text += std::string(" satellite=") + (*state.satellite ? "on" : "off");
        if (state.split.value_or(false) && state.transmitFrequencyHz()) text += " tx=" + std::to_string(*state.transmitFrequencyHz());
        return text;
    }

    civ::FrameSplitter splitter{*this, true};
    civ::Exchanges exchanges;
    civ::Decoded decoded;
    double now = -1;
};

struct Line {
    double time;
    const char* bytes;
};

struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> events;  // one per frame that changed the state
};

// 14.074.000 Hz and 7.080.600 Hz, as the frames carry them.
#define F14074 "00 40 07 14 00"
#define F7080 "00 06 08 07 00"

const Case cases[] = {
    // Reads of the selected VFO, PTT, split and data mode, answered.
    {"ReadFrequency", {{-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 " F14074 " FD"}}, {"94 hz=14074000"}},
    {"ReadMode", {{-1, "FE FE 94 E0 04 FD"}, {-1, "FE FE E0 94 04 03 02 FD"}}, {"94 mode=CW filter=2"}},
    {"ReadSelectedVfoFrequency",
     {{-1, "FE FE 94 E0 25 00 FD"}, {-1, "FE FE E0 94 25 00 " F7080 " FD"}},
     {"94 hz=7080600"}},
    {"ReadSelectedVfoMode",
     {{-1, "FE FE 94 E0 26 00 FD"}, {-1, "FE FE E0 94 26 00 01 01 02 FD"}},
     {"94 mode=USB filter=2 data=D1"}},
    {"ReadPtt", {{-1, "FE FE 94 E0 1C 00 FD"}, {-1, "FE FE E0 94 1C 00 01 FD"}}, {"94 ptt=on"}},
    {"ReadSplit", {{-1, "FE FE 94 E0 0F FD"}, {-1, "FE FE E0 94 0F 01 FD"}}, {"94 split=on"}},
    {"ReadDataMode", {{-1, "FE FE 94 E0 1A 06 FD"}, {-1, "FE FE E0 94 1A 06 01 03 FD"}}, {"94 filter=3 data=D1"}},
    // The transceive broadcasts, from the radio.
    {"Transceive",
     {{-1, "FE FE 00 94 00 " F14074 " FD"}, {-1, "FE FE 00 94 01 00 01 FD"}},
     {"94 hz=14074000", "94 hz=14074000 mode=LSB filter=1"}},
    // Sets, answered OK: each changes what it sets, and nothing else.
    {"SetsAnsweredOk",
     {{-1, "FE FE 94 E0 05 " F7080 " FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 06 01 01 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 25 00 " F14074 " FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 26 00 00 01 03 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 1C 00 01 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 1A 06 00 00 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 0F 01 FD"}, {-1, "FE FE E0 94 FB FD"}},
     {"94 hz=7080600", "94 hz=7080600 mode=USB filter=1", "94 hz=14074000 mode=USB filter=1",
      "94 hz=14074000 mode=LSB filter=3 data=D1", "94 hz=14074000 mode=LSB filter=3 data=D1 ptt=on",
      "94 hz=14074000 mode=LSB filter=3 data=off ptt=on",
      "94 hz=14074000 mode=LSB filter=3 data=off ptt=on split=on"}},
    // The same sets refused: nothing changes.
    {"SetsAnsweredNg",
     {{-1, "FE FE E0 94 03 " F14074 " FD"},  // unasked: not the radio's state either
      {-1, "FE FE 94 E0 05 " F7080 " FD"}, {-1, "FE FE E0 94 FA FD"},
      {-1, "FE FE 94 E0 06 01 01 FD"}, {-1, "FE FE E0 94 FA FD"},
      {-1, "FE FE 94 E0 25 00 " F7080 " FD"}, {-1, "FE FE E0 94 FA FD"},
      {-1, "FE FE 94 E0 26 00 00 01 03 FD"}, {-1, "FE FE E0 94 FA FD"},
      {-1, "FE FE 94 E0 1C 00 01 FD"}, {-1, "FE FE E0 94 FA FD"},
      {-1, "FE FE 94 E0 1A 06 01 01 FD"}, {-1, "FE FE E0 94 FA FD"},
      {-1, "FE FE 94 E0 0F 01 FD"}, {-1, "FE FE E0 94 FA FD"}},
     {}},
    // Frames that never ended, or that the jammer said were garbled.
    {"CutOffAndGarbled",
     {{-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 00 40 07 FC FC FC"},
      {-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 " F14074 " FD FC FC FC"},
      {-1, "FE FE 00 94 00 00 40 FE FE 00 94 01 FD"},
      {-1, "FE FE 94 E0 05 " F7080 " FD FC FC FC"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 06 01 01 FD"}, {-1, "FE FE E0 94 FB FC FC FC"}},
     {}},
    // Answers nobody asked for, an OK that confirms no set, and values that are not values.
    {"UnaskedAndUndecodable",
     {{-1, "FE FE E0 94 03 " F14074 " FD"}, {-1, "FE FE E0 94 04 01 01 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 00 4A 07 14 00 FD"},   // not BCD
      {-1, "FE FE 94 E0 04 FD"}, {-1, "FE FE E0 94 04 42 FD"},               // no such mode
      {-1, "FE FE 94 E0 0F FD"}, {-1, "FE FE E0 94 0F 11 FD"}},              // duplex, not split
     {}},
    // The unselected VFO is the other half of the state, read or set; never the selected one.
    {"UnselectedVfo",
     {{-1, "FE FE 94 E0 25 01 FD"}, {-1, "FE FE E0 94 25 01 " F7080 " FD"},
      {-1, "FE FE 94 E0 26 01 FD"}, {-1, "FE FE E0 94 26 01 03 00 01 FD"},
      {-1, "FE FE 94 E0 25 01 " F14074 " FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 26 01 01 00 01 FD"}, {-1, "FE FE E0 94 FA FD"}},
     {"94 other.hz=7080600", "94 other.hz=7080600 other.mode=CW other.filter=1 other.data=off",
      "94 other.hz=14074000 other.mode=CW other.filter=1 other.data=off"}},
    // A swap moves the halves; a read afterwards agrees with them and changes nothing.
    {"SwapThenRead",
     {{-1, "FE FE 94 E0 25 00 FD"}, {-1, "FE FE E0 94 25 00 " F14074 " FD"},
      {-1, "FE FE 94 E0 25 01 FD"}, {-1, "FE FE E0 94 25 01 " F7080 " FD"},
      {-1, "FE FE 94 E0 07 B0 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 " F7080 " FD"}},
     {"94 hz=14074000", "94 hz=14074000 other.hz=7080600", "94 hz=7080600 other.hz=14074000"}},
    // Selecting a VFO while it is not known which was selected: neither half is known now.
    // Then split on with B set: the radio transmits on B.
    {"SplitOnWithBSet",
     {{-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 " F14074 " FD"},
      {-1, "FE FE 94 E0 07 00 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 25 00 FD"}, {-1, "FE FE E0 94 25 00 " F14074 " FD"},
      {-1, "FE FE 94 E0 25 01 00 00 08 14 00 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 0F 01 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 07 01 FD"}, {-1, "FE FE E0 94 FB FD"}},
     {"94 hz=14074000", "94 vfo=A", "94 hz=14074000 vfo=A", "94 hz=14074000 other.hz=14080000 vfo=A",
      "94 hz=14074000 split=on other.hz=14080000 vfo=A tx=14080000",
      "94 hz=14080000 split=on other.hz=14074000 vfo=B tx=14074000"}},
    // An IC-9700: each band has its VFOs; B0 exchanges the bands' contents and the selected
    // band stays selected; D0 and D1 move between the bands, the other band kept aside.
    {"MainSubExchange",
     {{-1, "FE FE A2 E0 07 D2 FD"}, {-1, "FE FE E0 A2 07 D2 00 FD"},
      {-1, "FE FE A2 E0 25 00 FD"}, {-1, "FE FE E0 A2 25 00 00 00 10 45 01 FD"},
      {-1, "FE FE A2 E0 25 01 FD"}, {-1, "FE FE E0 A2 25 01 00 00 20 45 01 FD"},
      {-1, "FE FE A2 E0 07 D1 FD"}, {-1, "FE FE E0 A2 FB FD"},
      {-1, "FE FE A2 E0 25 00 FD"}, {-1, "FE FE E0 A2 25 00 00 00 00 35 04 FD"},
      {-1, "FE FE A2 E0 07 B0 FD"}, {-1, "FE FE E0 A2 FB FD"},
      {-1, "FE FE A2 E0 07 D0 FD"}, {-1, "FE FE E0 A2 FB FD"},
      {-1, "FE FE A2 E0 16 59 01 FD"}, {-1, "FE FE E0 A2 FB FD"},
      {-1, "FE FE A2 E0 07 D2 FD"}, {-1, "FE FE E0 A2 07 D2 00 FD"}},
     {"A2 band=main", "A2 hz=145100000 band=main", "A2 hz=145100000 other.hz=145200000 band=main", "A2 band=sub",
      "A2 hz=435000000 band=sub", "A2 hz=145100000 other.hz=145200000 band=sub", "A2 hz=435000000 band=main",
      "A2 hz=435000000 band=main dualwatch=on"}},
    // An IC-705's six-byte frequency, as reported, is no frequency of it; D2 on an IC-9700.
    {"ModelsOwnValues",
     {{-1, "FE FE A4 E0 25 00 FD"}, {-1, "FE FE E0 A4 25 00 00 00 40 07 14 00 FD"},
      {-1, "FE FE A2 E0 26 00 FD"}, {-1, "FE FE E0 A2 26 00 01 02 01 FD"},
      {-1, "FE FE 94 E0 05 00 00 10 45 01 FD"}, {-1, "FE FE E0 94 FB FD"}},
     {"A2 mode=USB filter=1 data=D2"}},
    // Garbled bytes that look like an IC-7410 make no radio.
    {"GarbledLooksLikeARadio",
     {{-1, "FE FE E0 80 03 " F14074 " FD FC FC FC"}, {-1, "FE FE 00 80 00 " F14074 " FD FC FC FC"},
      {-1, "FE FE E0 80 03 " F14074 " FD"}},
     {}},
    // A controller that asks again has given up on its set; the OK is for the new request.
    {"NewRequestReplacesPendingSet",
     {{-1, "FE FE 94 E0 05 " F7080 " FD"}, {-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 05 " F7080 " FD"}, {-1, "FE FE 94 E0 05 " F14074 " FD"}, {-1, "FE FE E0 94 FB FD"}},
     {"94 hz=14074000"}},
    // Another controller's request in between does not: each pair has its own exchange.
    {"OtherControllerKeepsTheSet",
     {{-1, "FE FE 94 E0 05 " F7080 " FD"}, {-1, "FE FE 94 E1 04 FD"}, {-1, "FE FE E1 94 04 00 01 FD"},
      {-1, "FE FE E0 94 FB FD"}},
     {"94 mode=LSB filter=1", "94 hz=7080600 mode=LSB filter=1"}},
    // An OK after the decoder's second is one nobody waited for: the set is not confirmed,
    // and a later OK to another request does not confirm it either.
    {"LateAnswer",
     {{10.0, "FE FE 94 E0 05 " F7080 " FD"}, {11.2, "FE FE E0 94 FB FD"},
      {12.0, "FE FE 94 E0 1C 00 00 FD"}, {12.01, "FE FE E0 94 FB FD"},
      {13.0, "FE FE 94 E0 05 " F14074 " FD"}, {13.9, "FE FE E0 94 FB FD"}},
     {"94 ptt=off", "94 hz=14074000 ptt=off"}},
    // A value said again is no change; a mode said without its filter leaves the filter unknown.
    {"NoEventWithoutChange",
     {{-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 " F14074 " FD"},
      {-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 03 " F14074 " FD"},
      {-1, "FE FE 00 94 00 " F14074 " FD"},
      {-1, "FE FE 94 E0 05 " F14074 " FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 00 94 01 01 02 FD"}, {-1, "FE FE 00 94 01 01 02 FD"},
      {-1, "FE FE 00 94 01 01 FD"}},
     {"94 hz=14074000", "94 hz=14074000 mode=USB filter=2", "94 hz=14074000 mode=USB"}},
    // A controller's transceive frame is a set that nobody confirms, and no radio's own state.
    {"ControllersTransceiveIsNotConfirmed",
     {{-1, "FE FE 94 E0 00 " F7080 " FD"}, {-1, "FE FE 94 E1 01 03 FD"}, {-1, "FE FE 00 E0 00 " F7080 " FD"}},
     {}},
    // A read answered by OK sets nothing, and a read's command with data is no set.
    {"ReadsAreNoSets",
     {{-1, "FE FE 94 E0 03 FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 03 " F7080 " FD"}, {-1, "FE FE E0 94 FB FD"},
      {-1, "FE FE 94 E0 04 01 FD"}, {-1, "FE FE E0 94 FB FD"}},
     {}},
    // Two radios on one bus, each with its own state.
    {"TwoRadios",
     {{-1, "FE FE 00 94 00 " F14074 " FD"}, {-1, "FE FE 00 A2 00 00 00 10 45 01 FD"},
      {-1, "FE FE A2 E0 05 00 00 00 35 04 FD"}, {-1, "FE FE E0 A2 FB FD"}},
     {"94 hz=14074000", "A2 hz=145100000", "A2 hz=435000000"}},
};

TEST(RadioStates, ChangeOnConfirmedFramesOnly) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus;
        for (const Line& line : c.lines) bus.feed(line.time, line.bytes);
        EXPECT_EQ(bus.events, c.events);
    }
}

TEST(RadioStates, KnowsEachRadioInTheOrderItWasFirstKnown) {
    Bus bus;
    bus.feed(-1, "FE FE 00 A2 00 00 00 10 45 01 FD");
    bus.feed(-1, "FE FE 00 94 00 " F14074 " FD");
    bus.feed(-1, "FE FE 00 A2 01 05 01 FD");
    ASSERT_EQ(bus.radios.radios().size(), 2u);
    EXPECT_EQ(bus.radios.radios()[0].address, 0xA2);
    EXPECT_EQ(bus.radios.radios()[1].address, 0x94);
    ASSERT_NE(bus.radios.find(0xA2), nullptr);
    EXPECT_EQ(bus.radios.find(0xA2)->mode, civ::Mode::FM);
    EXPECT_EQ(bus.radios.find(0xA2)->frequencyHz, 145100000u);
    EXPECT_EQ(bus.radios.find(0x98), nullptr);
}

// Sets that are never answered are forgotten, oldest first, so memory stays bounded however
// many controllers give up on theirs.
TEST(RadioStates, PendingSetsAreBounded) {
    Bus bus;
    const auto hex = [](unsigned value) {
        static const char digits[] = "0123456789ABCDEF";
        return std::string{digits[value >> 4], digits[value & 15]};
    };
    // Sets from 70 controllers to 70 radios, none answered yet.
    for (unsigned i = 0; i < 70; ++i) bus.feed(-1, "FE FE " + hex(0x10 + i) + " E0 05 " F7080 " FD");
    EXPECT_LE(bus.radios.pendingSets(), civ::RadioStates::maxPendingSets);
}

}  // namespace
