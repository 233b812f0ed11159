#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// CI-V's binary-coded decimal: two digits a byte, high nibble the higher digit.
namespace civ {

constexpr bool isBcd(std::uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }

// A frequency: least significant byte first (14.074.000 Hz is 00 40 07 14 00). Empty when a
// nibble is not a decimal digit.
std::optional<std::uint64_t> decodeFrequency(const std::uint8_t* data, std::size_t size);
std::string encodeFrequency(std::uint64_t hertz, std::size_t size = 5);

// A number such as a level or a channel: most significant byte first (01 27 is 127).
std::optional<unsigned> decodeNumber(const std::uint8_t* data, std::size_t size);
std::string encodeNumber(unsigned value, std::size_t size);

// Hertz as hams read them: 14074000 is "14.074.000 MHz".
void appendFrequency(std::string& text, std::uint64_t hertz);

}  // namespace civ
