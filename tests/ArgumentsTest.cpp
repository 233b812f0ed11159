#include "BaudRate.h"
#include "PortPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct RateCase {
    const char* text;
    std::uint32_t rate;
};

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

struct PathCase {
    const char* argument;
    const char* path;
};

class PortPathCases : public ::testing::TestWithParam<PathCase> {};

TEST_P(PortPathCases, NamesTheDevice) {
    const std::string path = portPath(GetParam().argument);
    EXPECT_EQ(path, GetParam().path);
    EXPECT_EQ(shownPortName(path), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PortPathCases,
    ::testing::Values(PathCase{"1", "/dev/ttyS0"}, PathCase{"6", "/dev/ttyS5"},
                      PathCase{"10", "/dev/ttyS9"}, PathCase{"ttyUSB0", "/dev/ttyUSB0"},
                      PathCase{"6x", "/dev/6x"}, PathCase{"0", "/dev/0"}, PathCase{"", "/dev/"},
                      PathCase{"/dev/ttyACM0", "/dev/ttyACM0"}, PathCase{"./link", "./link"},
                      PathCase{"pts/3", "pts/3"},
                      PathCase{"99999999999", "/dev/99999999999"}));

}  // namespace
