#pragma once

#include <cstddef>

// The listing of received bytes: two upper-case hex digits and a blank per byte, and a line
// end after each 0xFD, the CI-V end-of-message code. Nothing else is framed or checked.
namespace HexListing {

// Room that the listing of one byte can take ("FD \n").
constexpr std::size_t maxCharsPerByte = 4;

// Writes the listing of count bytes to out, which holds count * maxCharsPerByte chars.
// Returns the number of chars written. No NUL is added.
std::size_t format(const unsigned char* bytes, std::size_t count, char* out);

}  // namespace HexListing
