/*
 * Checks how a port argument becomes a device path on POSIX, and that shownPortName gives that
 * path back unchanged. A decimal number from 1 up names the /dev/ttyS device one lower, so 10
 * gives /dev/ttyS9; 0, a number as large as 99999999999, other text and the empty argument only
 * get /dev/ put in front, and an argument containing a slash is kept as given.
 */
#include "PortPath.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

struct PathCase {
    const char* argument;
    const char* path;
};
// Lets gtest label each case in its output by the argument alone.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.argument << '"'; }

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
