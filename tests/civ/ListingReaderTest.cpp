#include "ListingReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Everything the reader reported, in order, as text: bytes as hex, notes and errors by name.
class Recorder : public civ::ListingReader::Sink {
public:
    void bytes(const std::uint8_t* data, std::size_t size) override {
        static const char digits[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < size; ++i) {
            log += digits[data[i] >> 4];
            log += digits[data[i] & 15];
            log += ' ';
        }
    }
    void note(std::string_view line) override { log += "[note " + std::string(line) + "] "; }
    void badToken(const civ::ListingError& error) override {
        log += "[bad " + std::to_string(error.line) + ":" + std::to_string(error.column) + " " +
               error.token + "] ";
    }
    std::string log;
};

// The same listing fed whole and in pieces of every size up to 7 must read the same.
std::string read(const std::string& listing, std::size_t piece = 0) {
    Recorder recorder;
    civ::ListingReader reader(recorder);
    if (piece == 0) piece = listing.size() + 1;
    for (std::size_t at = 0; at < listing.size(); at += piece) {
        reader.feed(listing.data() + at, std::min(piece, listing.size() - at));
    }
    reader.finish();
    return recorder.log;
}

struct Case {
    const char* name;
    std::string listing;
    std::string read;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ListingReading : public ::testing::TestWithParam<Case> {};

TEST_P(ListingReading, ReadsTheSameInPiecesOfAnySize) {
    for (std::size_t piece = 0; piece <= 7; ++piece) {
        EXPECT_EQ(read(GetParam().listing, piece), GetParam().read) << "in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ListingReading,
    ::testing::Values(
        Case{"AsVestrelWritesIt", "FE FE 94 E0 03 FD \nFE FE E0 94 FB FD \n", "FE FE 94 E0 03 FD FE FE E0 94 FB FD "},
        Case{"CrLfLowerCaseAndTabs", "fe fe\t94 E0 03 FD \r\n\r\n 00\t0A 11", "FE FE 94 E0 03 FD 00 0A 11 "},
        Case{"TitleLinesAreNotes",
             "Quendal Vestrel program August 2015\r\nOpened /dev/ttyUSB0 at 19200\nHit any key to quit\nFE FD \n\n",
             "[note Quendal Vestrel program August 2015] [note Opened /dev/ttyUSB0 at 19200] "
             "[note Hit any key to quit] FE FD "},
        Case{"UsageAndMessageLines",
             "Quendal Vestrel program\nVestrel baudrate comPort#\nVestrel 9600 6\nMessage: ERROR: Could not open com port",
             "[note Quendal Vestrel program] [note Vestrel baudrate comPort#] [note Vestrel 9600 6] "
             "[note Message: ERROR: Could not open com port] "},
        Case{"NoteOnlyAtTheStartOfALine", "FE Opened x\nHit any\n",
             "FE [bad 1:4 Opened] [bad 1:11 x] [bad 2:1 Hit] [bad 2:5 any] "},
        Case{"BadTokensAreSkippedAndReadingGoesOn", "FE FE 9 FD\nFE FEE0 03\n  XY FD 0x",
             "FE FE [bad 1:7 9] FD FE [bad 2:4 FEE0] 03 [bad 3:3 XY] FD [bad 3:9 0x] "},
        Case{"ALastTokenWithoutLineEnd", "FE F", "FE [bad 1:4 F] "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListingReader, ALongTokenIsReportedOnceAndCutShort) {
    const std::string listing = "FE " + std::string(100000, 'A') + " FD \n";
    const std::string log = read(listing);
    EXPECT_EQ(log, "FE [bad 1:4 " + std::string(32, 'A') + "...] FD ");
}

TEST(ListingError, DescribesThePlaceAndEscapesWhatCannotBeShown) {
    const civ::ListingError error{2, 16, std::string("0\x1B\"", 3)};
    EXPECT_EQ(error.describe(), "line 2, column 16: \"0\\x1B\\x22\" is not a byte (two hex digits)");
}

}  // namespace
