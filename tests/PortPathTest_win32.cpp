/*
 * Checks that on Windows portPath puts the \\.\COM device prefix before the argument exactly as
 * given, whether digits, letters or nothing, and that shownPortName strips that prefix again, so
 * 10 becomes \\.\COM10 and is shown as COM10.
 */
#include "PortPath.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

struct PathCase {
    const char* argument;
    const char* path;
    // The name expected for display, without the device prefix.
    const char* shown;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.argument << '"'; }

class PortPathCases : public ::testing::TestWithParam<PathCase> {};

TEST_P(PortPathCases, AppendsTheArgumentUnchanged) {
    const std::string path = portPath(GetParam().argument);
    EXPECT_EQ(path, GetParam().path);
    EXPECT_EQ(shownPortName(path), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PortPathCases,
                         ::testing::Values(PathCase{"6", "\\\\.\\COM6", "COM6"},
                                           PathCase{"10", "\\\\.\\COM10", "COM10"},
                                           PathCase{"6x", "\\\\.\\COM6x", "COM6x"},
                                           PathCase{"", "\\\\.\\COM", "COM"}));

}  // namespace
