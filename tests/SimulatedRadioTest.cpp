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

// The frames as "to<from: command and data in hex", for commands whose meaning is not the
// point of the test.
std::string raw(const std::string& bytes) {
    std::string text;
    for (std::size_t start = bytes.find("\xFE\xFE"); start != std::string::npos; start = bytes.find("\xFE\xFE", start + 2)) {
        const std::size_t end = bytes.find('\xFD', start);
        const auto* frame = reinterpret_cast<const std::uint8_t*>(bytes.data()) + start + 2;
        std::string to, from, body;
        civ::appendHex(to, frame, 1, false);
        civ::appendHex(from, frame + 1, 1, false);
        civ::appendHex(body, frame + 2, end - start - 4, true);
        text += (text.empty() ? "" : " | ") + to + "<" + from + ": " + body;
    }
    return text;
}

// What the radio sends when it hears body (to from command data) after preamble FE bytes:
// its answer, then the broadcasts of what the frame changed.
std::string said(SimulatedRadio& radio, const std::string& body, std::size_t preamble = 2) {
    const auto bytes = hexBytes(body);
    const civ::Frame frame{bytes[0], bytes[1], bytes[2], bytes.data() + 3, bytes.size() - 3,
                           preamble == 1, civ::FrameEnd::Complete, preamble + bytes.size() + 1};
    return radio.hear(frame, preamble);
}

// Its answer alone.
std::string answer(SimulatedRadio& radio, const std::string& body) {
    const std::string bytes = said(radio, body);
    return bytes.substr(0, bytes.find('\xFD') + 1);
}

std::string hear(SimulatedRadio& radio, const std::string& body, std::size_t preamble = 2) {
    return describe(said(radio, body, preamble));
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

// The same, with the replies in hex.
void converseRaw(const std::vector<Exchange>& exchanges) {
    SimulatedRadio radio(0x94);
    for (const Exchange& exchange : exchanges) {
        EXPECT_EQ(raw(said(radio, exchange.request)), exchange.reply) << exchange.request;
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
              {"94 E0 06 06", "E0<94: NG"},              // no WFM on this radio
              {"94 E0 06 17", "E0<94: NG"},              // nor DV
              {"94 E0 1A 07", "E0<94: NG"}});
}

// flrig's swap: A 14.200.000 USB and B 7.100.000 LSB trade places, and the radio tells
// everyone what the selected VFO now holds.
TEST(SimulatedRadio, ExchangesAndCopiesTheVfos) {
    converse({{"94 E0 05 00 00 20 14 00", "E0<94: OK | 00<94: transceive frequency 14.200.000 MHz"},
              {"94 E0 25 01 00 00 10 07 00", "E0<94: OK"},
              {"94 E0 26 01 00 00 01", "E0<94: OK"},
              {"94 E0 07 B0", "E0<94: OK | 00<94: transceive frequency 7.100.000 MHz | 00<94: transceive mode LSB FIL1"},
              {"94 E0 25 00", "E0<94: selected VFO frequency 7.100.000 MHz"},
              {"94 E0 26 00", "E0<94: selected VFO mode LSB data off FIL1"},
              {"94 E0 25 01", "E0<94: unselected VFO frequency 14.200.000 MHz"},
              {"94 E0 26 01", "E0<94: unselected VFO mode USB data off FIL1"},
              {"94 E0 07 B0", "E0<94: OK | 00<94: transceive frequency 14.200.000 MHz | 00<94: transceive mode USB FIL1"},
              {"94 E0 07 A0", "E0<94: OK"},  // what is shown does not change
              {"94 E0 25 01", "E0<94: unselected VFO frequency 14.200.000 MHz"},
              {"94 E0 26 01", "E0<94: unselected VFO mode USB data off FIL1"},
              {"94 E0 26 01 00 00 01", "E0<94: OK"},
              {"94 E0 07 B0", "E0<94: OK | 00<94: transceive mode LSB FIL1"}});  // the same frequency
}

// 0.030 to 74.800 MHz, in five bytes: whatever else a set asks for is refused and changes
// nothing, and an answer is always five bytes.
TEST(SimulatedRadio, RefusesFrequenciesItCannotTune) {
    const struct {
        const char* data;  // a frequency in BCD, least significant byte first
        bool tuned;
    } cases[] = {
        {"00 00 03 00 00", true},        // 30 kHz
        {"99 99 02 00 00", false},       // 29.999 kHz
        {"00 00 80 74 00", true},        // 74.800 MHz
        {"01 00 80 74 00", false},       // 74.800.001 MHz
        {"00 14 24 31 04", false},       // 431.241.400 MHz
        {"00 00 00 68 03 01", false},    // 10.368 GHz, in six bytes
        {"00 00 25 14 00 00", false},    // six bytes, even for a frequency it could tune
        {"00 00 25 14", false},          // four
    };
    for (const auto& tried : cases) {
        for (const std::string set : {"05 ", "25 00 ", "25 01 "}) {
            SimulatedRadio radio(0x94);
            const std::string asked = "94 E0 " + set + tried.data;
            EXPECT_EQ(raw(answer(radio, asked)), tried.tuned ? "E0<94: FB" : "E0<94: FA") << asked;
            const std::string unchanged = set == "25 01 " ? "00 40 07 07 00" : "00 40 07 14 00";
            const std::string read = set == "05 " ? "03" : set.substr(0, 5);
            const std::string readBack = raw(answer(radio, "94 E0 " + read));
            EXPECT_EQ(readBack, "E0<94: " + read + " " + (tried.tuned ? std::string(tried.data) : unchanged)) << asked;
        }
    }
}

// The answer comes first, then a broadcast of each of frequency and mode that changed, as
// they are now; with the transceive setting off the radio says only what it is asked.
TEST(SimulatedRadio, BroadcastsAfterItsAnswerAndNoneWithTransceiveOff) {
    SimulatedRadio on(0x94), off(0x94, 1, false);
    const struct {
        const char* change;
        const char* broadcasts;
    } cases[] = {
        {"94 E0 05 00 00 25 14 00", "00<94: 00 00 00 25 14 00"},
        {"94 E0 06 03 02", "00<94: 01 03 02"},
        {"94 E0 07 01", "00<94: 00 00 40 07 07 00 | 00<94: 01 00 01"},
        {"94 E0 07 B0", "00<94: 00 00 00 25 14 00 | 00<94: 01 03 02"},
        {"94 E0 25 00 00 00 10 07 00", "00<94: 00 00 00 10 07 00"},
        {"94 E0 26 00 01 00 03", "00<94: 01 01 03"},
        {"94 E0 1A 06 01 02", "00<94: 01 01 02"},
        {"94 E0 25 01 00 00 20 14 00", ""},  // the unselected VFO
        {"94 E0 1A 03 20", ""},              // a filter's width
    };
    for (const auto& tried : cases) {
        const std::string loud = said(on, tried.change), quiet = said(off, tried.change);
        EXPECT_EQ(raw(loud), std::string("E0<94: FB") + (*tried.broadcasts ? " | " : "") + tried.broadcasts)
            << tried.change;
        EXPECT_EQ(raw(quiet), "E0<94: FB") << tried.change;
    }
}

// The IF filter width (1A 03) of the selected filter, kept for each mode and filter, as an
// index: SSB and CW 00-09 are 50-500 Hz, 10-40 600-3600 Hz; RTTY up to 31 (2700 Hz); AM
// 00-49 are 200 Hz to 10 kHz; FM's filters are fixed.
TEST(SimulatedRadio, KeepsTheFilterWidthOfEachModeAndFilter) {
    converseRaw({{"94 E0 1A 03", "E0<94: 1A 03 34"},  // USB FIL1: 3.0 kHz
                 {"94 E0 1A 03 40", "E0<94: FB"},
                 {"94 E0 1A 03", "E0<94: 1A 03 40"},
                 {"94 E0 1A 03 41", "E0<94: FA"},
                 {"94 E0 1A 03 1A", "E0<94: FA"},  // not BCD
                 {"94 E0 1A 03 10 00", "E0<94: FA"},
                 {"94 E0 06 01 02", "E0<94: FB | 00<94: 01 01 02"},
                 {"94 E0 1A 03", "E0<94: 1A 03 28"},  // USB FIL2: 2.4 kHz
                 {"94 E0 06 03 02", "E0<94: FB | 00<94: 01 03 02"},
                 {"94 E0 1A 03", "E0<94: 1A 03 09"},  // CW FIL2: 500 Hz
                 {"94 E0 1A 03 00", "E0<94: FB"},
                 {"94 E0 1A 03", "E0<94: 1A 03 00"},
                 {"94 E0 06 04 01", "E0<94: FB | 00<94: 01 04 01"},
                 {"94 E0 1A 03", "E0<94: 1A 03 28"},  // RTTY FIL1: 2.4 kHz
                 {"94 E0 1A 03 31", "E0<94: FB"},
                 {"94 E0 1A 03 32", "E0<94: FA"},
                 {"94 E0 06 02 01", "E0<94: FB | 00<94: 01 02 01"},
                 {"94 E0 1A 03", "E0<94: 1A 03 44"},  // AM FIL1: 9 kHz
                 {"94 E0 1A 03 49", "E0<94: FB"},
                 {"94 E0 1A 03 50", "E0<94: FA"},
                 {"94 E0 06 05 01", "E0<94: FB | 00<94: 01 05 01"},
                 {"94 E0 1A 03", "E0<94: FA"},
                 {"94 E0 1A 03 00", "E0<94: FA"},
                 {"94 E0 06 01 01", "E0<94: FB | 00<94: 01 01 01"},
                 {"94 E0 1A 03", "E0<94: 1A 03 40"},  // USB FIL1 kept its width
                 {"94 E0 06 03 02", "E0<94: FB | 00<94: 01 03 02"},
                 {"94 E0 1A 03", "E0<94: 1A 03 00"}});
}

TEST(SimulatedRadio, KeepsAttenuatorTunerAndDataMode) {
    converseRaw({{"94 E0 11", "E0<94: 11 00"},
                 {"94 E0 16 02 01", "E0<94: FB"},
                 {"94 E0 11 20", "E0<94: FB"},
                 {"94 E0 11", "E0<94: 11 20"},
                 {"94 E0 16 02", "E0<94: 16 02 00"},  // the pad takes the preamplifier out
                 {"94 E0 16 02 02", "E0<94: FB"},
                 {"94 E0 11", "E0<94: 11 00"},        // and the other way round
                 {"94 E0 11 06", "E0<94: FA"},        // one pad only, 20 dB
                 {"94 E0 11 20 00", "E0<94: FA"},
                 {"94 E0 1C 01", "E0<94: 1C 01 00"},
                 {"94 E0 1C 01 01", "E0<94: FB"},
                 {"94 E0 1C 01", "E0<94: 1C 01 01"},
                 {"94 E0 1C 01 00", "E0<94: FB"},
                 {"94 E0 1C 01 02", "E0<94: FB"},     // tune: on once tuned
                 {"94 E0 1C 01", "E0<94: 1C 01 01"},
                 {"94 E0 1C 01 03", "E0<94: FA"},
                 {"94 E0 1C 02", "E0<94: FA"},
                 {"94 E0 1A 06", "E0<94: 1A 06 00 00"},
                 {"94 E0 1A 06 01 02", "E0<94: FB | 00<94: 01 01 02"},
                 {"94 E0 1A 06", "E0<94: 1A 06 01 02"},
                 {"94 E0 26 00", "E0<94: 26 00 01 01 02"},
                 {"94 E0 1A 06 01 04", "E0<94: FA"},
                 {"94 E0 1A 06 02 01", "E0<94: FA"},
                 {"94 E0 1A 06 00 00", "E0<94: FB"},
                 {"94 E0 1A 06", "E0<94: 1A 06 00 00"},
                 {"94 E0 26 00 01 01 01", "E0<94: FB | 00<94: 01 01 01"},
                 {"94 E0 06 03 01", "E0<94: FB | 00<94: 01 03 01"},  // CW has no data mode
                 {"94 E0 1A 06", "E0<94: 1A 06 00 00"},
                 {"94 E0 1A 06 01 01", "E0<94: FA"},
                 {"94 E0 26 00 03 01 01", "E0<94: FA"}});
}

// The setting items that flrig reads and sets: CW normal side (0053), the reference
// frequency adjust (0058), the clock's date (0094), time (0095) and UTC offset (0096), and
// the VOX delay (0191).
TEST(SimulatedRadio, KeepsTheSettingItemsControllersUse) {
    converseRaw({{"94 E0 1A 05 00 53", "E0<94: 1A 05 00 53 00"},
                 {"94 E0 1A 05 00 53 01", "E0<94: FB"},
                 {"94 E0 1A 05 00 53", "E0<94: 1A 05 00 53 01"},
                 {"94 E0 1A 05 00 53 02", "E0<94: FA"},
                 {"94 E0 1A 05 00 58", "E0<94: 1A 05 00 58 01 28"},
                 {"94 E0 1A 05 00 58 02 55", "E0<94: FB"},
                 {"94 E0 1A 05 00 58 02 56", "E0<94: FA"},
                 {"94 E0 1A 05 00 58 02", "E0<94: FA"},
                 {"94 E0 1A 05 00 94 20 26 12 16", "E0<94: FB"},
                 {"94 E0 1A 05 00 94", "E0<94: 1A 05 00 94 20 26 12 16"},
                 {"94 E0 1A 05 00 94 20 26 13 01", "E0<94: FA"},
                 {"94 E0 1A 05 00 94 19 99 12 31", "E0<94: FA"},
                 {"94 E0 1A 05 00 95 12 23", "E0<94: FB"},
                 {"94 E0 1A 05 00 95", "E0<94: 1A 05 00 95 12 23"},
                 {"94 E0 1A 05 00 95 24 00", "E0<94: FA"},
                 {"94 E0 1A 05 00 96 05 30 01", "E0<94: FB"},
                 {"94 E0 1A 05 00 96", "E0<94: 1A 05 00 96 05 30 01"},
                 {"94 E0 1A 05 01 91 00", "E0<94: FB"},
                 {"94 E0 1A 05 01 91", "E0<94: 1A 05 01 91 00"},
                 {"94 E0 1A 05 01 91 21", "E0<94: FA"},
                 {"94 E0 1A 05 00 0A", "E0<94: FA"},  // not BCD
                 {"94 E0 1A 05 00", "E0<94: FA"},
                 {"94 E0 1A 05 02 99", "E0<94: FA"}});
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
