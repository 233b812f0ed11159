#pragma once

#include <cstdint>

// The wall clock in nanoseconds since 1970, as precisely as the system keeps it.
std::uint64_t wallClockNanoseconds();
