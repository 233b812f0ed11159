#include "SimulatedRadio.h"

#include "Commands.h"
#include "FrameSplitter.h"
#include "civ/CivTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The frames a reply holds, each as "to<from: meaning".
class Frames : public civ::FrameSplitter::Sink {
public:
    void frame(const civ::Frame& frame) override {
        civ::Decoded decoded;
        civ::decode(frame, decoded);
        std::string to, from;
        civ::appendHex(to, &frame.to, 1, false);
        civ::appendHex(from, &frame.from, 1, false);
        text += (text.empty() ? "" : " | ") + to + "<" + from + ": " + decoded.meaning;
    }
    void jam(std::size_t) override { text += " | jam"; }
    void noise(const civ::Noise&) override { text += " | noise"; }
    std::string text;
};

std::string describe(const std::string& bytes) {
    Frames frames;
    civ::FrameSplitter splitter(frames);
    splitter.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    splitter.finish();
    return frames.text;
}

// The radio hears body (to from command data) after preamble FE bytes.
std::string hear(SimulatedRadio& radio, const std::string& body, std::size_t preamble = 2) {
    const auto bytes = hexBytes(body);
    const civ::Frame frame{bytes[0], bytes[1], bytes[2], bytes.data() + 3, bytes.size() - 3,
                           preamble == 1, civ::FrameEnd::Complete, preamble + bytes.size() + 1};
    return describe(radio.hear(frame, preamble));
}

struct Exchange {
    const char* request;
    const char* reply;
};

// Each case a conversation with one radio, whose state carries from one request to the next.
void converse(const std::vector<Exchange>& exchanges) {
    SimulatedRadio radio(0x94);
    for (const Exchange& exchange : exchanges) {
        EXPECT_EQ(hear(radio, exchange.request), exchange.reply) << exchange.request;
    }
}

TEST(SimulatedRadio, KeepsFrequencyAndModeOfBothVfos) {
    converse({{"94 E0 03", "E0<94: operating frequency 14.074.000 MHz"},
              {"94 E0 04", "E0<94: operating mode USB FIL1"},
              {"94 E0 05 00 00 25 14 00", "E0<94: OK | 00<94: transceive frequency 14.250.000 MHz"},
              {"94 E0 05 00 00 25 14 00", "E0<94: OK"},  // no change, no broadcast
              {"94 E0 06 03 02", "E0<94: OK | 00<94: transceive mode CW FIL2"},
              {"94 E0 25 01", "E0<94: unselected VFO frequency 7.074.000 MHz"},
              {"94 E0 25 01 00 00 10 07 00", "E0<94: OK"},
              {"94 E0 07 01", "E0<94: OK | 00<94: transceive frequency 7.100.000 MHz | 00<94: transceive mode LSB FIL1"},
              {"94 E0 25 00", "E0<94: selected VFO frequency 7.100.000 MHz"},
              {"94 E0 26 01", "E0<94: unselected VFO mode CW data off FIL2"},
              {"94 E0 26 00 01 01 03", "E0<94: OK | 00<94: transceive mode USB FIL3"},
              {"94 E0 07 B0", "E0<94: OK | 00<94: transceive frequency 14.250.000 MHz | 00<94: transceive mode CW FIL2"},
              {"94 E0 07 A0", "E0<94: OK"},
              {"94 E0 25 01", "E0<94: unselected VFO frequency 14.250.000 MHz"}});
}

TEST(SimulatedRadio, KeepsSplitPttLevelsAndFunctions) {
    converse({{"94 E0 0F", "E0<94: split off"},
              {"94 E0 0F 01", "E0<94: OK"},
              {"94 E0 0F", "E0<94: split on"},
              {"94 E0 1C 00", "E0<94: PTT off (receive)"},
              {"94 E0 1C 00 01", "E0<94: OK"},
              {"94 E0 1C 00", "E0<94: PTT on (transmit)"},
              {"94 E0 15 11", "E0<94: RF power meter 128"},  // follows the RF power level
              {"94 E0 14 0A 02 00", "E0<94: OK"},
              {"94 E0 14 0A", "E0<94: RF power 200"},
              {"94 E0 14 0A 03 00", "E0<94: NG"},  // above 255
              {"94 E0 16 22 01", "E0<94: OK"},
              {"94 E0 16 22", "E0<94: noise blanker on"},
              {"94 E0 19 00", "E0<94: transceiver ID 94"}});
}

TEST(SimulatedRadio, AnswersNgToWhatItCannotDo) {
    converse({{"94 E0 2F", "E0<94: NG"},
              {"94 E0 05 00 4A 07 14 00", "E0<94: NG"},  // not BCD
              {"94 E0 05 00 40", "E0<94: NG"},           // too short
              {"94 E0 06 09", "E0<94: NG"},              // no such mode
              {"94 E0 14 99", "E0<94: NG"},
              {"94 E0 1A 03", "E0<94: NG"}});
}

TEST(SimulatedRadio, NeverAnswersAFrameForSomeoneElse) {
    converse({{"98 E0 03", ""}, {"00 E0 03", ""}, {"94 94 03", ""}, {"E0 94 03 00 40 07 14 00", ""}});
}

TEST(SimulatedRadio, SwitchedOffWakesOnlyForPowerOnAfterARunOfFe) {
    SimulatedRadio radio(0x94);
    EXPECT_EQ(hear(radio, "94 E0 18 00"), "E0<94: OK");
    EXPECT_EQ(hear(radio, "94 E0 03"), "");
    EXPECT_EQ(hear(radio, "94 E0 18 01"), "") << "no wake-up run";
    EXPECT_EQ(hear(radio, "94 E0 18 01", 25), "E0<94: OK");
    EXPECT_EQ(hear(radio, "94 E0 03"), "E0<94: operating frequency 14.074.000 MHz");
}

TEST(SimulatedRadio, TheSMeterMovesALittle) {
    SimulatedRadio radio(0x94, 7);
    std::vector<int> readings;
    for (int i = 0; i < 30; ++i) {
        const std::string reply = hear(radio, "94 E0 15 02");
        ASSERT_EQ(reply.rfind("E0<94: S-meter ", 0), 0u) << reply;
        readings.push_back(std::stoi(reply.substr(15)));
    }
    bool moved = false;
    for (std::size_t i = 1; i < readings.size(); ++i) {
        EXPECT_LE(std::abs(readings[i] - readings[i - 1]), 5);
        moved = moved || readings[i] != readings[i - 1];
    }
    EXPECT_TRUE(moved);
}

}  // namespace
