#include "Bcd.h"
#include "Codes.h"
#include "Commands.h"
#include "Readings.h"
#include "SettingItems.h"
#include "Text.h"

#include "CivTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A frame's body after FE FE (to from command data), decoded as a complete frame.
civ::Decoded decodeBody(const std::string& hex, bool onePreamble = false) {
    static std::vector<std::uint8_t> body;
    body = hexBytes(hex);
    const civ::Frame frame{body[0], body[1], body[2], body.data() + 3, body.size() - 3,
                           onePreamble, civ::FrameEnd::Complete, body.size() + 3};
    civ::Decoded decoded;
    civ::decode(frame, decoded);
    return decoded;
}

std::string fields(const civ::Decoded& d) {
    std::string text;
    if (d.frequencyHz) text += " hz=" + std::to_string(*d.frequencyHz);
    if (d.mode) text += std::string(" mode=") + civ::modeName(*d.mode);
    if (d.filter) text += " filter=" + std::to_string(d.filter);
    if (d.reply == civ::Reply::Ok) text += " OK";
    if (d.reply == civ::Reply::Ng) text += " NG";
    if (d.ptt) text += *d.ptt ? " ptt=on" : " ptt=off";
    if (d.level) text += " level=" + std::to_string(*d.level);
    if (d.text) text += " text=" + *d.text;
    if (d.filterWidthHz) text += " width=" + std::to_string(*d.filterWidthHz);
    if (d.sMeter) text += " s=" + *d.sMeter;
    if (d.reading) text += " reading=" + *d.reading;
    if (d.dataMode) text += " data=" + *d.dataMode;
    if (d.settingItem) text += " item=" + *d.settingItem;
    if (d.offsetHz) text += " offset=" + std::to_string(*d.offsetHz);
    if (d.number) text += " number=" + std::to_string(*d.number);
    for (const std::string& warning : d.warnings) text += " !" + warning;
    return text;
}

struct Case {
    const char* body;
    const char* meaning;
    const char* fields;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.body; }

class Decoding : public ::testing::TestWithParam<Case> {};

TEST_P(Decoding, SaysWhatTheFrameMeans) {
    const civ::Decoded decoded = decodeBody(GetParam().body);
    EXPECT_EQ(decoded.meaning, GetParam().meaning);
    EXPECT_EQ(fields(decoded), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Decoding,
    ::testing::Values(
        Case{"00 94 00 00 40 07 14 00", "transceive frequency 14.074.000 MHz", " hz=14074000"},
        Case{"00 94 01 03", "transceive mode CW", " mode=CW"},
        Case{"E0 94 02 00 00 80 01 00 2D 00 00 00 02 00", "band edges 1.800.000 MHz to 2.000.000 MHz", ""},
        Case{"94 E0 03", "read operating frequency", ""},
        Case{"E0 94 03 00 00 10 45 01", "operating frequency 145.100.000 MHz", " hz=145100000"},
        Case{"E0 94 03 00 00 10 45", "operating frequency 45.100.000 MHz", " hz=45100000"},
        Case{"E0 94 03 00 00 10 68 03 01", "operating frequency 10368.100.000 MHz", " hz=10368100000"},
        Case{"E0 94 04 08 03", "operating mode RTTY-R FIL3", " mode=RTTY-R filter=3"},
        Case{"E0 94 04 17 01", "operating mode DV FIL1", " mode=DV filter=1"},
        Case{"94 E0 05 76 23 28 45 01", "set operating frequency 145.282.376 MHz", " hz=145282376"},
        Case{"94 E0 06 07", "set operating mode CW-R", " mode=CW-R"},
        Case{"94 E0 07", "VFO mode", ""},
        Case{"94 E0 07 B0", "swap VFO A and B", ""},
        Case{"94 E0 08 01 23", "memory channel 123", ""},
        Case{"94 E0 09", "memory write", ""},
        Case{"94 E0 0E 01", "scan start", ""},
        Case{"94 E0 0F 11", "set DUP-", ""},
        Case{"94 E0 11 20", "set attenuator 20 dB", ""},
        Case{"94 E0 11 00", "set attenuator off", ""},
        Case{"94 E0 13 01", "speech: frequency and S-meter", ""},
        Case{"94 E0 14 0A 02 55", "set RF power 255", " level=255"},
        Case{"E0 94 15 01 00 01", "squelch open", ""},
        Case{"E0 94 15 02 01 27", "S-meter 127 (S9+3 dB)", " level=127 s=S9+3 dB"},
        Case{"E0 94 15 02 00 00", "S-meter 0 (S0)", " level=0 s=S0"},
        Case{"E0 94 15 02 00 66", "S-meter 66 (S4)", " level=66 s=S4"},
        Case{"E0 94 15 02 01 20", "S-meter 120 (S9)", " level=120 s=S9"},
        Case{"E0 94 15 02 02 41", "S-meter 241 (S9+60 dB)", " level=241 s=S9+60 dB"},
        Case{"94 E0 1A 03", "read filter width", ""},
        Case{"E0 94 1A 03 12", "filter width index 12", ""},  // the mode is not known here
        Case{"94 E0 16 12 03", "set AGC slow", ""},
        Case{"94 E0 16 22 01", "set noise blanker on", ""},
        Case{"94 E0 16 47 02", "set full break-in", ""},
        Case{"94 E0 17 43 51 20 54 45 53 54", "CW message \"CQ TEST\"", " text=CQ TEST"},
        Case{"94 E0 17 FF", "stop CW message", ""},
        Case{"94 E0 18 01", "power on", ""},
        Case{"94 E0 19 00", "read transceiver ID", ""},
        Case{"E0 94 19 00 94", "transceiver ID 94", ""},
        Case{"94 E0 1A 05 00 71 01", "set setting 0071 [01]", " item=0071"},
        Case{"94 E0 1A 05 01 12", "read setting 0112", " item=0112"},
        Case{"E0 94 1A 05 01 12 20 26 12 16", "setting 0112 [20 26 12 16]", " item=0112"},
        Case{"94 E0 1A 06", "read DATA mode", ""},
        Case{"E0 94 1A 06 01 02", "DATA mode D1 FIL2", " filter=2 data=D1"},
        Case{"E0 94 1A 06 00 00", "DATA mode off", " data=off"},
        Case{"94 E0 11", "read attenuator", ""},
        Case{"94 E0 1C 01", "read antenna tuner", ""},
        Case{"E0 94 1C 01 01", "tuner on", ""},
        Case{"94 E0 1C 00", "read PTT", ""},
        Case{"E0 94 1C 00 00", "PTT off (receive)", " ptt=off"},
        Case{"94 E0 1C 00 01", "set PTT on (transmit)", " ptt=on"},
        Case{"94 E0 1C 01 02", "set tune", ""},
        Case{"94 E0 21 01 01", "set RIT on", ""},
        Case{"E0 94 25 01 00 40 07 14 00", "unselected VFO frequency 14.074.000 MHz", " hz=14074000"},
        Case{"E0 94 26 00 01 01 02", "selected VFO mode USB data on FIL2", " mode=USB filter=2 data=D1"},
        // A controller's value to a radio is a set; the radio's answer with it is not.
        Case{"94 E0 25 00 00 00 25 14 00", "set selected VFO frequency 14.250.000 MHz", " hz=14250000"},
        Case{"E0 94 25 00 00 00 25 14 00", "selected VFO frequency 14.250.000 MHz", " hz=14250000"},
        Case{"94 E0 26 00 01 00 01", "set selected VFO mode USB data off FIL1", " mode=USB filter=1 data=off"},
        Case{"94 E0 1A 03 12", "set filter width index 12", ""},
        Case{"94 E0 1A 06 01 01", "set DATA mode D1 FIL1", " filter=1 data=D1"},
        Case{"94 E0 14 01 01 28", "set AF level 128", " level=128"},
        Case{"E0 94 14 01 01 28", "AF level 128", " level=128"},
        Case{"00 E0 14 01 01 28", "set AF level 128", " level=128"},   // to everyone
        Case{"E1 E0 14 01 01 28", "AF level 128", " level=128"},       // controller to controller
        Case{"94 E0 05 00 00 25 14 00", "set operating frequency 14.250.000 MHz", " hz=14250000"},  // its name says it
        Case{"94 E0 07 01", "VFO B", ""},  // a command, never an answer with a value
        Case{"E0 94 FB", "OK", " OK"},
        Case{"E0 94 FA", "NG", " NG"},
        // Outside the table: the bytes, not an error.
        Case{"94 E0 2F 01 02", "command 2F [01 02]", ""},
        Case{"94 E0 14 99 00 01", "command 14 [99 00 01]", ""},
        Case{"E0 94 04 12 01", "operating mode [12] FIL1", " filter=1"},
        Case{"94 E0 16 22 02", "set noise blanker [02]", ""},
        // Wrong for the command: warned about, and nothing guessed.
        Case{"E0 94 03 00 4A 07 14 00", "operating frequency [00 4A 07 14 00]",
             " !frequency is not BCD: 00 4A 07 14 00"},
        Case{"E0 94 03 00 40 07", "operating frequency [00 40 07]",
             " !3 data bytes do not fit operating frequency (4 to 6)"},
        Case{"94 E0 14 01 01", "set AF level [01]", " !1 data byte does not fit AF level (2)"},
        Case{"94 E0 14 01 03 00", "set AF level [03 00]", " !level 300 is above 255"},
        Case{"94 E0 14 01 0A 00", "set AF level [0A 00]", " !level is not BCD: 0A 00"},
        Case{"94 E0 05", "set operating frequency", " !set operating frequency without its data"},
        Case{"E0 94 FB 00", "OK [00]", " OK !1 data byte does not fit OK (none)"},
        Case{"94 E0 14", "command 14", " !no sub-command"},
        Case{"94 E0 04 01 01 01", "set operating mode [01 01 01]", " !3 data bytes do not fit operating mode (1 or 2)"},
        Case{"E0 94 1A 03 4A", "filter width [4A]", " !filter width is not BCD: 4A"},
        Case{"E0 94 1A 05 00", "setting [00]", " !1 data byte does not fit setting (2 for the item, then its value)"},
        Case{"E0 94 1A 06 07 01", "DATA mode [07 01]", ""}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.body; *c; ++c) {
            if (*c != ' ') name += *c;
        }
        return "Body" + name;
    });

// Frames read as the model at the radio's address has them: a row per frame and model. The
// radio's own address decides; an address no model has keeps the general reading.
class DecodingByModel : public ::testing::TestWithParam<Case> {};

TEST_P(DecodingByModel, SaysWhatTheFrameMeansOnThatRadio) {
    const auto body = hexBytes(GetParam().body);
    const civ::Frame frame{body[0], body[1], body[2], body.data() + 3, body.size() - 3,
                           false, civ::FrameEnd::Complete, body.size() + 3};
    civ::Decoded decoded;
    civ::decode(frame, decoded, std::nullopt, civ::findModel(civ::radioOf(frame)));
    EXPECT_EQ(decoded.meaning, GetParam().meaning);
    EXPECT_EQ(fields(decoded), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Models, DecodingByModel,
    ::testing::Values(
        // 07: which band is selected, dual watch, and what B0 does on each radio.
        Case{"E0 A2 07 D2 01", "sub band selected", ""},                      // IC-9700
        Case{"E0 A2 07 D2 00", "main band selected", ""},
        Case{"A2 E0 07 D2", "read which band is selected", ""},
        Case{"E0 98 07 C2 00", "dual watch off", ""},                         // IC-7610
        Case{"98 E0 07 C1", "dual watch on", ""},
        Case{"98 E0 07 C2", "read dual watch", ""},
        Case{"A2 E0 07 B0", "exchange main and sub bands", ""},
        Case{"98 E0 07 B0", "exchange main and sub bands", ""},
        Case{"98 E0 07 B1", "main band = sub band", ""},
        Case{"94 E0 07 B0", "swap VFO A and B", ""},                          // IC-7300
        Case{"A4 E0 07 B0", "swap VFO A and B", ""},                          // IC-705
        Case{"33 E0 07 B0", "swap VFO A and B", ""},                          // no model
        Case{"94 E0 07 B1", "VFO mode [B1]", ""},
        Case{"86 E0 07 D1", "B band", ""},                                    // ID-51
        Case{"A2 E0 07 D1", "sub band", ""},
        Case{"E0 A2 07 D2 02", "VFO mode [D2 02]", ""},
        // Functions of the radios with two receivers.
        Case{"A2 E0 16 59 01", "set dual watch on", ""},
        Case{"E0 A2 16 5A 00", "satellite mode off", ""},
        // Frequencies of the model's length, in what it tunes; else warned about and no value.
        Case{"E0 A4 25 00 00 00 40 07 14 00", "selected VFO frequency [00 00 40 07 14 00]",
             " !6 frequency bytes do not fit the IC-705 (5)"},
        Case{"E0 A4 25 00 00 40 07 14 00", "selected VFO frequency 14.074.000 MHz", " hz=14074000"},
        Case{"E0 33 25 00 00 00 40 07 14 00", "selected VFO frequency 1407.400.000 MHz", " hz=1407400000"},
        Case{"E0 AC 03 00 00 00 68 03 01", "operating frequency 10368.000.000 MHz", " hz=10368000000"},  // IC-905
        Case{"E0 AC 03 00 00 00 45 01", "operating frequency [00 00 00 45 01]",
             " !5 frequency bytes do not fit the IC-905 (6)"},
        Case{"E0 94 03 00 00 10 45 01", "operating frequency 145.100.000 MHz",
             " hz=145100000 !145.100.000 MHz is outside what the IC-7300 tunes"},
        Case{"E0 04 03 00 40 07 14", "operating frequency 14.074.000 MHz", " hz=14074000"},  // IC-735
        Case{"00 A2 00 00 00 10 45 01", "transceive frequency 145.100.000 MHz", " hz=145100000"},
        Case{"A2 E0 05 00 40 07 14 00", "set operating frequency 14.074.000 MHz",
             " hz=14074000 !14.074.000 MHz is outside what the IC-9700 tunes"},
        // Data modes as the model has them.
        Case{"E0 A2 26 00 01 02 01", "selected VFO mode USB D2 FIL1", " mode=USB filter=1 data=D2"},
        Case{"E0 98 26 00 01 01 01", "selected VFO mode USB D1 FIL1", " mode=USB filter=1 data=D1"},
        Case{"E0 94 26 00 01 01 01", "selected VFO mode USB data on FIL1", " mode=USB filter=1 data=D1"},
        Case{"E0 94 26 00 01 02 01", "selected VFO mode USB [02] FIL1",
             " mode=USB filter=1 !data mode D2 is not one the IC-7300 has (DATA on or off)"},
        Case{"E0 33 26 00 01 03 01", "selected VFO mode USB D3 FIL1", " mode=USB filter=1 data=D3"},
        Case{"E0 A2 1A 06 03 02", "DATA mode D3 FIL2", " filter=2 data=D3"},
        // RIT and delta TX, band stacking, the AGC time constant, the tuner's neighbours.
        Case{"E0 94 21 00 50 01 01", "RIT frequency -150 Hz", " offset=-150"},
        Case{"94 E0 21 00 99 09 00", "set RIT frequency +999 Hz", " offset=999"},
        Case{"E0 94 21 00 50 01 02", "RIT frequency [50 01 02]", ""},
        Case{"94 E0 21 02 01", "set delta TX on", ""},
        Case{"94 E0 1A 01 05 01", "read band stacking register band 05 register 1", ""},
        Case{"E0 94 1A 01 05 01 00 40 07 14 00 01 02 00",
             "band stacking register band 05 register 1: 14.074.000 MHz USB FIL2 [00]", ""},
        Case{"94 E0 1A 04 13", "set AGC time constant 13", " number=13"},
        Case{"E0 94 1A 04", "read AGC time constant", ""},
        Case{"E0 98 1C 02 01", "transmit frequency monitor on", ""},
        Case{"E0 98 1C 03 00 50 07 14 00", "transmit frequency 14.075.000 MHz", " hz=14075000"},
        // Levels and meters on the scale the model's guide gives, between its points in a
        // straight line, "over" past its last; a number alone where the guide is silent.
        Case{"E0 88 15 12 00 48", "SWR meter 48 (SWR 1.5)", " level=48 reading=SWR 1.5"},  // IC-7100
        Case{"E0 88 15 12 00 56", "SWR meter 56 (SWR 1.6)", " level=56 reading=SWR 1.6"},
        Case{"E0 88 15 12 01 20", "SWR meter 120 (SWR 3.0)", " level=120 reading=SWR 3.0"},
        Case{"E0 88 15 12 01 50", "SWR meter 150 (over SWR 3.0)", " level=150 reading=over SWR 3.0"},
        Case{"E0 88 15 11 01 43", "RF power meter 143 (50%)", " level=143 reading=50%"},
        Case{"E0 88 15 11 02 13", "RF power meter 213 (100%)", " level=213 reading=100%"},
        Case{"E0 88 15 11 00 00", "RF power meter 0 (0%)", " level=0 reading=0%"},
        Case{"E0 88 15 11 02 55", "RF power meter 255 (over 100%)", " level=255 reading=over 100%"},
        Case{"E0 88 15 13 00 60", "ALC meter 60 (50%)", " level=60 reading=50%"},
        Case{"E0 88 15 14 01 30", "COMP meter 130 (15 dB)", " level=130 reading=15 dB"},
        Case{"E0 88 15 14 02 41", "COMP meter 241 (30 dB)", " level=241 reading=30 dB"},
        Case{"E0 88 15 15 00 13", "Vd meter 13 (10.0 V)", " level=13 reading=10.0 V"},
        Case{"E0 88 15 15 01 27", "Vd meter 127 (13.0 V)", " level=127 reading=13.0 V"},
        Case{"E0 88 15 16 00 97", "Id meter 97 (10.0 A)", " level=97 reading=10.0 A"},
        Case{"E0 88 15 16 02 41", "Id meter 241 (25.0 A)", " level=241 reading=25.0 A"},
        Case{"E0 88 15 02 01 20", "S-meter 120 (S9)", " level=120 s=S9"},
        Case{"88 E0 14 0F 01 28", "set break-in delay 128 (7.5d)", " level=128 reading=7.5d"},
        Case{"E0 88 14 0E 02 55", "compressor level 255 (10.0)", " level=255 reading=10.0"},
        Case{"E0 88 14 16 01 28", "VOX gain 128 (50%)", " level=128 reading=50%"},
        Case{"E0 88 14 18 01 28", "LCD contrast 128 (50%)", " level=128 reading=50%"},   // the IC-7100's own
        Case{"E0 88 14 19 00 00", "LCD backlight 0 (0%)", " level=0 reading=0%"},
        Case{"E0 88 15 05 01", "various squelch functions' status: squelch open", ""},
        Case{"E0 88 15 01 01", "squelch open", ""},                                      // one byte in its guide
        Case{"E0 8C 15 01 00", "squelch closed", ""},
        Case{"E0 86 15 01 01", "squelch open", ""},
        Case{"E0 94 15 01 00 01", "squelch open", ""},                                   // two on the IC-7300
        Case{"E0 88 15 01 00 01", "squelch status [00 01]", " !2 data bytes do not fit squelch status (1)"},
        Case{"E0 94 14 18 01 28", "command 14 [18 01 28]", ""},                           // not the IC-7300's
        Case{"E0 88 14 01 01 28", "AF level 128", " level=128"},                          // no scale in its guide
        Case{"E0 94 15 12 00 48", "SWR meter 48", " level=48"},                           // IC-7300
        Case{"E0 94 15 02 02 41", "S-meter 241 (S9+60 dB)", " level=241 s=S9+60 dB"},
        Case{"E0 94 15 02 02 50", "S-meter 250 (over S9+60 dB)", " level=250 s=over S9+60 dB"},
        Case{"E0 A2 15 02 01 20", "S-meter 120", " level=120"},                           // IC-9700
        Case{"E0 33 15 02 01 20", "S-meter 120 (S9)", " level=120 s=S9"},                 // no model
        Case{"E0 33 15 12 00 48", "SWR meter 48", " level=48"},
        Case{"E0 33 14 18 01 28", "command 14 [18 01 28]", ""},
        Case{"E0 8C 15 02 01 70", "S-meter 170 (S9)", " level=170 s=S9"},                 // ID-5100
        Case{"E0 8C 15 02 00 85", "S-meter 85 (S4)", " level=85 s=S4"},
        Case{"E0 8C 15 02 02 00", "S-meter 200 (over S9)", " level=200 s=over S9"},
        Case{"E0 8C 15 11 00 77", "RF power meter 77 (MID)", " level=77 reading=MID"},
        Case{"E0 8C 15 11 00 50", "RF power meter 50", " level=50"},                      // between its points
        Case{"E0 8C 14 01 01 28", "AF level 128 (center)", " level=128 reading=center"},
        Case{"E0 8C 15 05 00", "tone squelch and RF squelch status: squelch closed", ""},
        Case{"88 E0 15 05", "read various squelch functions' status", ""},
        Case{"E0 86 15 11 00 05", "RF power meter 5 (S-LOW)", " level=5 reading=S-LOW"},  // ID-51
        Case{"E0 86 15 11 00 04", "RF power meter 4", " level=4"},
        Case{"E0 86 15 02 01 70", "S-meter 170 (S9)", " level=170 s=S9"},
        // Settings (1A 05) by the name the model's guide gives them, text where it says so.
        Case{"A4 E0 1A 05 01 68", "read setting 0168 (NTP server address)", " item=0168"},       // IC-705
        Case{"E0 A4 1A 05 01 68 70 6F 6F 6C 2E 6E 74 70 2E 6F 72 67",
             "setting 0168 (NTP server address) \"pool.ntp.org\"", " text=pool.ntp.org item=0168"},
        Case{"A4 E0 1A 05 01 68 6E 74 70 0A", "set setting 0168 (NTP server address) \"ntp\\x0A\"",
             " text=ntp\n item=0168"},
        Case{"A4 E0 1A 05 00 46 00 50 00 01", "set setting 0046 (split offset) [00 50 00 01]", " item=0046"},
        Case{"E0 88 1A 05 00 74 01", "setting 0074 (SSB transmission bandwidth) [01]", " item=0074"},  // IC-7100
        Case{"E0 80 1A 05 00 12 00", "setting 0012 (split offset) [00]", " item=0012"},  // IC-7410
        Case{"E0 94 1A 05 01 68 41", "setting 0168 [41]", " item=0168"},                 // not the IC-7300's
        Case{"E0 33 1A 05 01 68 41", "setting 0168 [41]", " item=0168"}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.body; *c; ++c) {
            if (*c != ' ') name += *c;
        }
        return "Body" + name;
    });

// Every model has its address once, a name, a frequency length of 4 to 6 bytes, and ranges
// that its frequency length can carry.
TEST(Models, EachModelIsOneRowThatFitsItsFrequencies) {
    unsigned seen[256] = {};
    for (const civ::Model& model : civ::models()) {
        SCOPED_TRACE(model.name);
        EXPECT_EQ(++seen[model.address], 1u);
        EXPECT_FALSE(civ::isControllerAddress(model.address));
        EXPECT_NE(model.address, civ::everyone);
        EXPECT_EQ(civ::findModel(model.address), &model);
        EXPECT_EQ(civ::findModelNamed(model.name), &model);
        EXPECT_GE(model.frequencyBytes, 4);
        EXPECT_LE(model.frequencyBytes, 6);
        std::uint64_t carried = 1;
        for (int digit = 0; digit < model.frequencyBytes * 2; ++digit) carried *= 10;
        for (const civ::FrequencyRange& range : model.ranges) {
            EXPECT_LT(range.lowHz, range.highHz);
            EXPECT_LT(range.highHz, carried);
        }
    }
    for (const auto& [address, name] : {std::pair<int, const char*>{0xB2, "IC-7760"}, {0xAC, "IC-905"},
                                        {0x8C, "ID-5100"}, {0x90, "IC-2730"}, {0xA2, "IC-9700"}}) {
        ASSERT_NE(civ::findModel(static_cast<std::uint8_t>(address)), nullptr) << name;
        EXPECT_STREQ(civ::findModel(static_cast<std::uint8_t>(address))->name, name);
    }
}

TEST(Decoding, WarnsOfTheFrameItself) {
    EXPECT_EQ(fields(decodeBody("94 E0 03", true)), " !one FE preamble");
    const auto body = hexBytes("94 E0 05 00 40");
    civ::Decoded decoded;
    for (const auto& [end, warning] : {std::pair{civ::FrameEnd::Collision, "cut off by a collision"},
                                       std::pair{civ::FrameEnd::NextPreamble, "cut off by the next preamble"},
                                       std::pair{civ::FrameEnd::EndOfInput, "cut off by the end of the input"}}) {
        civ::decode(civ::Frame{0x94, 0xE0, 0x05, body.data() + 3, 2, false, end, 7}, decoded);
        EXPECT_EQ(decoded.meaning, "set operating frequency [00 40]");  // not a length error
        EXPECT_EQ(fields(decoded), std::string(" !") + warning);
    }
}

// The width an index stands for depends on the radio's mode: SSB, CW and RTTY in 50 Hz steps
// to 500 Hz and 100 Hz steps to 3600 Hz, AM in 200 Hz steps; FM has fixed filters.
TEST(Decoding, FilterWidthInTheRadiosMode) {
    const auto body = hexBytes("E0 94 1A 03 00");
    struct Case {
        civ::Mode mode;
        std::uint8_t index;
        const char* meaning;
    };
    for (const Case& c : {Case{civ::Mode::USB, 0x00, "filter width 50 Hz"},
                          Case{civ::Mode::CW, 0x09, "filter width 500 Hz"},
                          Case{civ::Mode::LSB, 0x10, "filter width 600 Hz"},
                          Case{civ::Mode::RTTY, 0x40, "filter width 3600 Hz"},
                          Case{civ::Mode::USB, 0x41, "filter width index 41 (none in USB)"},
                          Case{civ::Mode::AM, 0x49, "filter width 10000 Hz"},
                          Case{civ::Mode::AM, 0x00, "filter width 200 Hz"},
                          Case{civ::Mode::FM, 0x01, "filter width index 1 (none in FM)"}}) {
        auto data = body;
        data[4] = c.index;
        civ::Decoded decoded;
        civ::decode(civ::Frame{data[0], data[1], data[2], data.data() + 3, 2, false, civ::FrameEnd::Complete, 8},
                    decoded, c.mode);
        EXPECT_EQ(decoded.meaning, c.meaning) << civ::modeName(c.mode);
        EXPECT_EQ(decoded.filterWidthHz.has_value(), std::string(c.meaning).find(" Hz") != std::string::npos);
    }
}

TEST(Decoding, ControlCharactersOfACwMessageAreNotShownRaw) {
    const civ::Decoded decoded = decodeBody("94 E0 17 43 1B 5B 32 4A");
    EXPECT_EQ(decoded.meaning, "CW message \"C\\x1B[2J\"");
    EXPECT_EQ(*decoded.text, "C\x1B[2J");
}

// One set of rules for all text shown: valid UTF-8 stays, everything else is escaped so that
// it cannot act on a terminal or break a JSON string, and an escape is never ambiguous.
TEST(Text, ValidUtf8StaysAndTheRestIsEscaped) {
    struct Case {
        std::string raw;
        const char* terminal;
        const char* json;
    };
    for (const Case& c : {Case{"Quendal", "Quendal", "Quendal"},
                          Case{"J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x93\xBB", "J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x93\xBB",
                               "J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x93\xBB"},
                          Case{"a\"b\\c", "a\\x22b\\x5Cc", "a\\\"b\\\\c"},
                          Case{"\x1B[2J\n\x7F", "\\x1B[2J\\x0A\\x7F", "\\u001B[2J\\u000A\x7F"},
                          Case{"\xFF\xC3", "\\xFF\\xC3", "\\\\xFF\\\\xC3"},              // not UTF-8; cut short
                          Case{"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80",  // overlong, surrogate
                               "\\\\xC0\\\\xAF\\\\xED\\\\xA0\\\\x80"},
                          Case{"\xC2\x9B" "2J", "\\xC2\\x9B" "2J", "\\u009B" "2J"}}) {  // C1 control
        std::string terminal, json;
        civ::escapeText(c.raw, civ::Escape::Terminal, [&](std::string_view piece) { terminal += piece; });
        civ::escapeText(c.raw, civ::Escape::Json, [&](std::string_view piece) { json += piece; });
        EXPECT_EQ(terminal, c.terminal) << c.raw;
        EXPECT_EQ(json, c.json) << c.raw;
    }
}

// What the simulator sends, the decoder reads back: every row of the table, through the
// encoders, with a value of its kind.
TEST(CommandTable, EveryCommandRoundTrips) {
    for (const civ::Command& command : civ::commands()) {
        std::string value;
        std::string expected;
        switch (command.kind) {
            case civ::DataKind::Frequency:
                value = civ::encodeFrequency(14074010);
                expected = " hz=14074010";
                break;
            case civ::DataKind::ModeFilter:
                value = civ::encodeMode(civ::Mode::RTTY, 2);
                expected = " mode=RTTY filter=2";
                break;
            case civ::DataKind::ModeDataFilter:
                value = std::string("\x05\x00\x03", 3);
                expected = " mode=FM filter=3 data=off";
                break;
            case civ::DataKind::BandEdges:
                value = civ::encodeFrequency(7000000) + "\x2D" + civ::encodeFrequency(7200000);
                break;
            case civ::DataKind::Level:
                value = civ::encodeNumber(201, 2);
                expected = " level=201";
                break;
            case civ::DataKind::SMeter:
                value = civ::encodeNumber(201, 2);
                expected = " level=201 s=S9+40 dB";
                break;
            case civ::DataKind::FilterWidth: value = civ::encodeNumber(12, 1); break;
            case civ::DataKind::Setting:
                value = civ::encodeNumber(71, 2) + "\x01";
                expected = " item=0071";
                break;
            case civ::DataKind::DataMode:
                value = std::string("\x01\x03", 2);
                expected = " filter=3 data=D1";
                break;
            case civ::DataKind::OnOff: value = "\x01"; break;
            case civ::DataKind::Choice: value = std::string(1, char(command.choices.begin()->value)); break;
            case civ::DataKind::Attenuator: value = "\x12"; break;
            case civ::DataKind::CwText:
                value = "CQ DE TEST";
                expected = " text=CQ DE TEST";
                break;
            case civ::DataKind::TransceiverId: value = "\x94"; break;
            case civ::DataKind::Channel: value = civ::encodeNumber(42, 2); break;
            case civ::DataKind::SquelchStatus: value = std::string("\x00\x01", 2); break;
            case civ::DataKind::Vfo: value = "\xD1"; break;
            case civ::DataKind::Offset:
                value = std::string("\x50\x01\x01", 3);
                expected = " offset=-150";
                break;
            case civ::DataKind::BandStack: value = "\x05\x01" + civ::encodeFrequency(14074000) + "\x01\x02"; break;
            case civ::DataKind::Number:
                value = "\x13";
                expected = " number=13";
                break;
            case civ::DataKind::Bytes: value = "\x01\x02"; break;
            case civ::DataKind::None: break;
        }
        if (command.code == 0x1C && command.sub == 0) expected = " ptt=off";
        if (command.code == civ::ok) expected = " OK";
        if (command.code == civ::ng) expected = " NG";
        std::string body(1, char(command.code));
        if (command.sub >= 0) body += char(command.sub);
        const std::string frame = civ::encodeFrame(0x94, 0xE0, body + value);
        ASSERT_EQ(frame.substr(0, 4), "\xFE\xFE\x94\xE0");
        ASSERT_EQ(frame.back(), '\xFD');
        const std::vector<std::uint8_t> bytes(frame.begin() + 2, frame.end() - 1);
        const civ::Frame parsed{bytes[0], bytes[1], bytes[2], bytes.data() + 3, bytes.size() - 3,
                                false, civ::FrameEnd::Complete, frame.size()};
        civ::Decoded decoded;
        civ::decode(parsed, decoded);
        EXPECT_EQ(decoded.command, &command) << command.name;
        EXPECT_EQ(fields(decoded), expected) << command.name;
        const bool shownAsBytes = decoded.meaning.find('[') != std::string::npos;
        const bool valueAsBytes = command.kind == civ::DataKind::Bytes || command.kind == civ::DataKind::Setting;
        EXPECT_EQ(shownAsBytes, valueAsBytes) << decoded.meaning;
    }
}

// Every code of the table has a name, a code with sub-commands one for all its rows; a code
// outside the table has none.
TEST(CommandTable, EveryCodeHasAName) {
    for (const civ::Command& command : civ::commands()) {
        const char* name = civ::commandName(command.code);
        ASSERT_NE(name, nullptr) << std::hex << int(command.code);
        if (command.sub < 0) {
            EXPECT_STREQ(name, command.name);
        }
    }
    EXPECT_STREQ(civ::commandName(0x25), "selected or unselected VFO frequency");
    EXPECT_STREQ(civ::commandName(0x03), "operating frequency");
    EXPECT_EQ(civ::commandName(0x2F), nullptr);
}

TEST(Bcd, FrequenciesAsHamsReadThem) {
    for (const auto& [hertz, text] : {std::pair<std::uint64_t, const char*>{14074000, "14.074.000 MHz"},
                                      {475000, "0.475.000 MHz"},
                                      {0, "0.000.000 MHz"},
                                      {1296200001, "1296.200.001 MHz"}}) {
        std::string shown;
        civ::appendFrequency(shown, hertz);
        EXPECT_EQ(shown, text);
        const std::string bytes = civ::encodeFrequency(hertz);
        EXPECT_EQ(civ::decodeFrequency(reinterpret_cast<const std::uint8_t*>(bytes.data()), 5), hertz);
    }
    EXPECT_EQ(civ::encodeFrequency(145282376), "\x76\x23\x28\x45\x01");
}

}  // namespace

// The readings' table holds together: each row a level or meter command that the model has,
// on a scale whose points rise within 0000 to 0255, from a named guide; each model's own
// command belongs to a model of the table and is not in the general one.
TEST(Readings, EachRowIsAModelsLevelOrMeterOnARisingScaleFromItsGuide) {
    int rows = 0;
    for (const civ::Model& model : civ::models()) {
        for (const civ::Reading& reading : civ::readingsOf(model)) {
            ++rows;
            const std::uint8_t sub[] = {reading.sub};
            const civ::Command* command = civ::findCommand(reading.code, sub, 1, &model);
            ASSERT_NE(command, nullptr) << model.name << " " << int(reading.code) << " " << int(reading.sub);
            EXPECT_TRUE(command->kind == civ::DataKind::Level || command->kind == civ::DataKind::SMeter) << command->name;
            EXPECT_EQ(civ::scaleOf(&model, reading.code, reading.sub), reading.scale);
            ASSERT_NE(reading.guide, nullptr);
            EXPECT_NE(std::string(reading.guide).find(model.name), std::string::npos) << reading.guide;
            const civ::Scale& scale = *reading.scale;
            ASSERT_GT(scale.count, 0u);
            for (std::size_t i = 0; i < scale.count; ++i) {
                EXPECT_LE(scale.points[i].raw, 255) << model.name;
                if (i > 0) {
                    EXPECT_GT(scale.points[i].raw, scale.points[i - 1].raw) << model.name;
                }
                EXPECT_EQ(scale.unit == civ::Unit::Named, scale.points[i].name != nullptr) << model.name;
            }
        }
    }
    EXPECT_GT(rows, 0);
    for (const civ::SettingItem& row : civ::settingItems()) {
        const civ::Model* model = civ::findModelNamed(row.model);
        ASSERT_NE(model, nullptr) << row.model;
        EXPECT_EQ(civ::findSettingItem(model, row.item), &row) << row.model << " " << row.item;  // once per model
        EXPECT_EQ(std::strlen(row.item), 4u);
        EXPECT_NE(std::string(row.guide).find(row.model), std::string::npos) << row.guide;
    }
    for (const civ::ModelCommand& row : civ::modelCommands()) {
        const civ::Model* model = civ::findModelNamed(row.model);
        ASSERT_NE(model, nullptr) << row.model;
        const std::uint8_t sub[] = {static_cast<std::uint8_t>(row.command.sub)};
        const civ::Command* general = civ::findCommand(row.command.code, sub, 1);
        if (general) {
            EXPECT_NE(general->kind, row.command.kind) << row.command.name << ": a model's row that changes nothing";
        }
        EXPECT_EQ(civ::findCommand(row.command.code, sub, 1, model), &row.command) << row.command.name;
        EXPECT_NE(std::string(row.guide).find(row.model), std::string::npos) << row.guide;
    }
}
