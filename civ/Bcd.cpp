#include "Bcd.h"

namespace civ {

std::optional<std::uint64_t> decodeFrequency(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hertz = 0;
    for (std::size_t i = size; i-- > 0;) {
        if (!isBcd(data[i])) return std::nullopt;
        hertz = hertz * 100 + (data[i] >> 4) * 10 + (data[i] & 0x0F);
    }
    return hertz;
}

std::string encodeFrequency(std::uint64_t hertz, std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i, hertz /= 100) {
        bytes.push_back(static_cast<char>((hertz / 10 % 10) << 4 | hertz % 10));
    }
    return bytes;
}

std::optional<unsigned> decodeNumber(const std::uint8_t* data, std::size_t size) {
    unsigned value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!isBcd(data[i])) return std::nullopt;
        value = value * 100 + (data[i] >> 4) * 10u + (data[i] & 0x0Fu);
    }
    return value;
}

std::string encodeNumber(unsigned value, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = size; i-- > 0; value /= 100) {
        bytes[i] = static_cast<char>((value / 10 % 10) << 4 | value % 10);
    }
    return bytes;
}

void appendFrequency(std::string& text, std::uint64_t hertz) {
    char digits[24];
    int at = sizeof digits;
    digits[--at] = '\0';
    for (int group = 0; group < 2; ++group) {  // Hz and kHz, three digits each
        for (int i = 0; i < 3; ++i, hertz /= 10) digits[--at] = static_cast<char>('0' + hertz % 10);
        digits[--at] = '.';
    }
    do {
        digits[--at] = static_cast<char>('0' + hertz % 10);
        hertz /= 10;
    } while (hertz > 0);
    text.append(digits + at);
    text.append(" MHz");
}

}  // namespace civ
