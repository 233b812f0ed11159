#include "HexListing.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string listing(const std::vector<unsigned char>& input) {
    std::string out(input.size() * HexListing::maxCharsPerByte, '\0');
    out.resize(HexListing::format(input.data(), input.size(), out.data()));
    return out;
}

struct Case {
    const char* name;
    std::vector<unsigned char> input;
    const char* expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HexListingCases : public ::testing::TestWithParam<Case> {};

TEST_P(HexListingCases, ListsEachByteAndBreaksAfterEndOfMessage) {
    EXPECT_EQ(listing(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HexListingCases,
    ::testing::Values(
        Case{"Empty", {}, ""},
        Case{"ReadFrequency", {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}, "FE FE 94 E0 03 FD \n"},
        Case{"LineFeedIsShownNotActedOn", {0x00, 0x0A}, "00 0A "},
        Case{"LoneEndOfMessage", {0xFD}, "FD \n"},
        Case{"TwoFramesAndATail",
             {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD, 0xFE, 0xFE, 0xE0, 0x94, 0xFA, 0xFD, 0xFC},
             "FE FE E0 94 FB FD \nFE FE E0 94 FA FD \nFC "},
        Case{"BackToBackEnds", {0xFD, 0xFD}, "FD \nFD \n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexListing, EveryByteValueMatchesPrintf) {
    std::vector<unsigned char> all;
    std::string expected;
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<unsigned char>(value));
        char pair[8];
        std::snprintf(pair, sizeof pair, "%02X ", value);
        expected += pair;
        if (value == 0xFD) expected += '\n';
    }
    EXPECT_EQ(listing(all), expected);
}

TEST(HexListing, ABatchOfEndsFillsTheRoomGiven) {
    const std::vector<unsigned char> ends(200, 0xFD);
    EXPECT_EQ(listing(ends).size(), ends.size() * HexListing::maxCharsPerByte);
}

}  // namespace
