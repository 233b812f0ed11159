/*
 * Reads the precise system time and converts its 100-ns ticks since 1601 to nanoseconds since 1970
 * by subtracting the fixed offset and multiplying by 100.
 */
#include "WallClock.h"

#include <windows.h>

std::uint64_t wallClockNanoseconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);  // 100 ns steps since 1601
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const std::uint64_t from1601To1970 = 116444736000000000ull;
    return (ticks - from1601To1970) * 100;
}
