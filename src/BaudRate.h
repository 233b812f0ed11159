#pragma once

#include <cstdint>

// The baud rate argument, read as atoi reads a number: leading white space, one optional
// sign, then digits up to the first other character; no digits give 0. There is no range
// check: the value wraps modulo 2^32, so "-1" gives 4294967295 on every platform.
std::uint32_t parseBaudRate(const char* text);
