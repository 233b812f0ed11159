// What vestrel-hub tells an accessory that follows the radio (--device PATH,transceive): fed
// the frames on the radio's wire, one table row a rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TransceiveFeed.h"
#include "support/HexText.h"

namespace {

struct Case {
    const char* rule;
    std::vector<std::string> wire;  // frames as the radio's wire carried them, in order
    std::vector<std::string> said;  // what the accessory is told, in order
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.rule; }

// An IC-7300 at 94, controllers at E0 and E1.
const std::string readFrequency = "FE FE 94 E0 03 FD";
const std::string frequency = "FE FE E0 94 03 00 40 07 14 00 FD";
const std::string readMode = "FE FE 94 E0 04 FD";
const std::string usbFilter1 = "FE FE E0 94 04 01 01 FD";
const std::string ok = "FE FE E0 94 FB FD";
const std::string ng = "FE FE E0 94 FA FD";
const std::string toldFrequency = "FE FE 00 94 00 00 40 07 14 00 FD";
const std::string toldUsb = "FE FE 00 94 01 01 01 FD";

const Case cases[] = {
    {"the first answer to a read makes the state known, and is told",
     {readFrequency, frequency, readMode, usbFilter1},
     {toldFrequency, toldUsb}},
    {"a poll that finds nothing changed tells nothing",
     {readFrequency, frequency, readFrequency, frequency, readMode, usbFilter1, readMode,
      usbFilter1},
     {toldFrequency, toldUsb}},
    {"a set is told once the radio says OK",
     {"FE FE 94 E0 05 00 50 07 14 00 FD", ok, "FE FE 94 E0 06 03 02 FD", ok},
     {"FE FE 00 94 00 00 50 07 14 00 FD", "FE FE 00 94 01 03 02 FD"}},
    {"a set the radio refuses, or does not answer, is not told",
     {"FE FE 94 E0 05 00 50 07 14 00 FD", ng, "FE FE 94 E1 05 00 60 07 14 00 FD", readMode,
      usbFilter1},
     {toldUsb}},
    {"the selected VFO's frequency set and read by 25 00 is told, the unselected one's is not",
     {"FE FE 94 E0 25 01 00 00 10 07 00 FD", ok, "FE FE 94 E0 25 00 00 00 21 14 00 FD", ok,
      "FE FE 94 E0 25 00 FD", "FE FE E0 94 25 00 00 00 21 14 00 FD"},
     {"FE FE 00 94 00 00 00 21 14 00 FD"}},
    {"a mode without its filter is told without one, then with it once it is known",
     {"FE FE 94 E0 06 03 FD", ok, readMode, "FE FE E0 94 04 03 01 FD"},
     {"FE FE 00 94 01 03 FD", "FE FE 00 94 01 03 01 FD"}},
    {"what the radio broadcast itself is not said again, nor when read back",
     {"FE FE 00 94 00 00 40 07 14 00 FD", "FE FE 00 94 01 01 01 FD", readFrequency, frequency,
      readMode, usbFilter1},
     {}},
    {"after the radio's own broadcast, a change by a set is told",
     {"FE FE 00 94 00 00 40 07 14 00 FD", "FE FE 94 E0 05 00 50 07 14 00 FD", ok},
     {"FE FE 00 94 00 00 50 07 14 00 FD"}},
    {"a controller's own transceive frame is nobody's confirmation",
     {"FE FE 00 E0 00 00 40 07 14 00 FD"},
     {}},
    {"a frequency the radio's model cannot have is not told",
     {readFrequency, "FE FE E0 94 03 00 00 00 50 01 FD"},
     {}},
    {"a frequency in as many bytes as the model's: four for an IC-735, six for an IC-905",
     {"FE FE 04 E0 03 FD", "FE FE E0 04 03 00 40 07 14 FD", "FE FE AC E0 03 FD",
      "FE FE E0 AC 03 00 00 10 68 03 01 FD"},
     {"FE FE 00 04 00 00 40 07 14 FD", "FE FE 00 AC 00 00 00 10 68 03 01 FD"}},
    {"two radios are told each from its own address",
     {readFrequency, frequency, "FE FE 98 E0 03 FD", "FE FE E0 98 03 00 40 07 14 00 FD"},
     {toldFrequency, "FE FE 00 98 00 00 40 07 14 00 FD"}},
    {"a garbled frame, noise and half frames change nothing",
     {"FE FE 94 E0 05 00 50 07 14 00 FD FC FC FC", ok, "12 34", "FE FE E0 94 03 00 50"},
     {}},
};

class TransceiveFeedRules : public ::testing::TestWithParam<Case> {};

TEST_P(TransceiveFeedRules, TellsTheRadiosConfirmedChangesOnce) {
    TransceiveFeed feed;
    std::vector<std::string> said;
    for (const std::string& frame : GetParam().wire) {
        for (const std::string& frameSaid : feed.see(unhex(frame))) said.push_back(hex(frameSaid));
    }
    EXPECT_EQ(said, GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(Rules, TransceiveFeedRules, ::testing::ValuesIn(cases));

}  // namespace
