#include "BaudRate.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>

namespace {

struct RateCase {
    const char* text;
    std::uint32_t rate;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class BaudRateCases : public ::testing::TestWithParam<RateCase> {};

TEST_P(BaudRateCases, ReadsLikeAtoiWrappedToThirtyTwoBits) {
    EXPECT_EQ(parseBaudRate(GetParam().text), GetParam().rate) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BaudRateCases,
    ::testing::Values(RateCase{"9600", 9600}, RateCase{"19200", 19200},
                      RateCase{"  \t115200", 115200}, RateCase{"+4800", 4800},
                      RateCase{"1200baud", 1200}, RateCase{"12 00", 12}, RateCase{"abc", 0},
                      RateCase{"", 0}, RateCase{"-", 0}, RateCase{"+-5", 0},
                      RateCase{"- 5", 0}, RateCase{"-1", 4294967295u},
                      RateCase{"-9600", 4294957696u}, RateCase{"4294967295", 4294967295u},
                      RateCase{"4294967296", 0}, RateCase{"000019200", 19200}));

}  // namespace
