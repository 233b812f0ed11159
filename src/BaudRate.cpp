/*
 * Skips blanks, takes one sign, accumulates digits in wrapping unsigned arithmetic, then negates
 * modulo 2^32 when the sign was minus.
 */
#include "BaudRate.h"

std::uint32_t parseBaudRate(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::uint32_t value = 0;  // unsigned arithmetic wraps where atoi would overflow
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}
