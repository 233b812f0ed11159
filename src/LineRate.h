#pragma once

#include <cstdint>

// Rates that have no standard speed code, through the kernel's termios2 interface.
// Kept apart from <termios.h>, whose definitions clash with the kernel's.

// Sets input and output rate of the terminal fd to rate; false on failure.
bool setArbitraryLineRate(int fd, std::uint32_t rate);

// The output rate that the driver reports in force; false on failure.
bool readLineRate(int fd, std::uint32_t& rate);
