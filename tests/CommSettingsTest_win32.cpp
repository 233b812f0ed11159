#include "CommSettings_win32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

std::array<unsigned char, 28> recordBytes(const DCB& settings) {
    std::array<unsigned char, 28> raw{};
    std::memcpy(raw.data(), &settings, raw.size());
    return raw;
}

TEST(CommSettings, LineRecordHoldsExactlyTheListeningSettings) {
    std::array<unsigned char, 28> expected{};
    expected[0] = 28;                                        // DCBlength
    expected[4] = 0x00, expected[5] = 0x4B;                  // BaudRate 19200
    expected[8] = 0x11, expected[9] = 0x10;                  // fBinary, DTR and RTS enabled
    expected[18] = 8;                                        // ByteSize; Parity, StopBits 0
    EXPECT_EQ(recordBytes(listeningLineSettings(19200)), expected);
}

TEST(CommSettings, RateIsPassedUnchanged) {
    EXPECT_EQ(listeningLineSettings(0).BaudRate, 0u);
    EXPECT_EQ(listeningLineSettings(-1).BaudRate, 0xFFFFFFFFu);
    EXPECT_EQ(listeningLineSettings(12345).BaudRate, 12345u);
}

TEST(CommSettings, ReadsNeverWaitAndWritesHaveNoTimeOut) {
    const COMMTIMEOUTS timeouts = neverWaitingTimeouts();
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
}

}  // namespace
