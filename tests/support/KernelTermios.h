#pragma once

#include <cstdint>

// The rate that the kernel holds for a terminal, read through termios2 independently of the
// program's own code.
std::uint32_t kernelOutputRate(int fd);
