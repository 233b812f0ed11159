#include "HexListing.h"

#include <array>
#include <cstring>

namespace HexListing {
namespace {

constexpr unsigned char endOfMessage = 0xFD;

// "00 " to "FF ", one entry a byte value: the hot path is a copy, not a formatting call.
struct PairTable {
    std::array<std::array<char, 3>, 256> pairs{};
    constexpr PairTable() {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int value = 0; value < 256; ++value) {
            pairs[value] = {digits[value >> 4], digits[value & 0x0F], ' '};
        }
    }
};

constexpr PairTable table;

}  // namespace

std::size_t format(const unsigned char* bytes, std::size_t count, char* out) {
    char* const start = out;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(out, table.pairs[bytes[i]].data(), 3);
        out += 3;
        if (bytes[i] == endOfMessage) *out++ = '\n';
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace HexListing
