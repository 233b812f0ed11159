#include "Bcd.h"

#include <cstring>
#include <iterator>

namespace civ {

namespace {
// Each byte's two BCD digits as a number under 100; -1 for a byte that is not BCD.
struct BcdValues {
    signed char value[256];
};
constexpr BcdValues bcdValues = [] {
    BcdValues values{};
    for (int byte = 0; byte < 256; ++byte) {
        values.value[byte] = isBcd(static_cast<std::uint8_t>(byte))
                                 ? static_cast<signed char>((byte >> 4) * 10 + (byte & 0x0F))
                                 : static_cast<signed char>(-1);
    }
    return values;
}();
// Powers of 100, for each byte's place (least significant first).
constexpr std::uint64_t hundredPowers[] = {1ULL,
                                           100ULL,
                                           10000ULL,
                                           1000000ULL,
                                           100000000ULL,
                                           10000000000ULL,
                                           1000000000000ULL,
                                           100000000000000ULL,
                                           10000000000000000ULL,
                                           1000000000000000000ULL};
}  // namespace

std::optional<std::uint64_t> decodeFrequency(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hertz = 0;
    if (size <= std::size(hundredPowers)) {
        // Each place on its own, so that the multiplications do not wait on each other.
        int bad = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const int value = bcdValues.value[data[i]];
            bad |= value;
            hertz += static_cast<std::uint64_t>(static_cast<unsigned>(value) & 0xFF) * hundredPowers[i];
        }
        if (bad < 0) return std::nullopt;
        return hertz;
    }
    for (std::size_t i = size; i-- > 0;) {
        const int value = bcdValues.value[data[i]];
        if (value < 0) return std::nullopt;
        hertz = hertz * 100 + static_cast<unsigned>(value);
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
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    char digits[32];
    char* at = digits + sizeof digits - 4;
    std::memcpy(at, " MHz", 4);
    for (int group = 0; group < 2; ++group, hertz /= 1000) {  // Hz and kHz, three digits each
        const auto three = static_cast<unsigned>(hertz % 1000);
        at -= 3;
        at[0] = static_cast<char>('0' + three / 100);
        std::memcpy(at + 1, pairs + 2 * (three % 100), 2);
        *--at = '.';
    }
    do {
        *--at = static_cast<char>('0' + hertz % 10);
        hertz /= 10;
    } while (hertz > 0);
    text.append(at, static_cast<std::size_t>(digits + sizeof digits - at));
}

}  // namespace civ
