#pragma once

#include <cstddef>
#include <cstdint>

// When each byte of one read came: the read happened just after its last byte, and the bytes
// before it came one byte time apart, as the line clocks them (10 bits a byte: start, 8 data,
// stop). So a frame's time does not depend on how the driver batched its bytes.
class ByteTimes {
public:
    explicit ByteTimes(std::uint32_t baudRate)
        : byteNanoseconds(10'000'000'000ull / (baudRate > 0 ? baudRate : 1)) {}

    // The time of byte index of count bytes read at readTime (nanoseconds since 1970).
    std::uint64_t of(std::size_t index, std::size_t count, std::uint64_t readTime) const {
        return readTime - static_cast<std::uint64_t>(count - 1 - index) * byteNanoseconds;
    }
    std::uint64_t byteTime() const { return byteNanoseconds; }

private:
    std::uint64_t byteNanoseconds;
};
