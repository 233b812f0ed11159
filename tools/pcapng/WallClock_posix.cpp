/*
 * Reads the realtime clock and returns it as one 64-bit count of nanoseconds since 1970.
 */
#include "WallClock.h"

#include <ctime>

std::uint64_t wallClockNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}
