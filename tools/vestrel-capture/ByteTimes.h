#pragma once

#include <cstddef>
#include <cstdint>

// When each byte of one read came: the read happened just after its last byte, and the bytes
// before it came one byte time apart, as the line clocks them (10 bits a byte: start, 8 data,
// stop). So a frame's time does not depend on how the driver batched its bytes.
// Dated back like that, a read that drains a backlog (the capture held up, the bytes waiting
// in the driver) would put its first bytes before bytes already stamped; they came after
// them, so they are stamped no earlier than the last byte before them. The wall clock set
// back is held the same way: times never go backwards.
class ByteTimes {
public:
    explicit ByteTimes(std::uint32_t baudRate)
        : byteNanoseconds(10'000'000'000ull / (baudRate > 0 ? baudRate : 1)) {}

    // A read of count bytes at readTime (nanoseconds since 1970): of() gives their times
    // until the next read.
    void read(std::size_t count, std::uint64_t readTime) {
        floor = latest;
        readAt = readTime;
        readCount = count;
        if (count > 0 && readTime > latest) latest = readTime;
    }
    // The time of the byte at index of the last read.
    std::uint64_t of(std::size_t index) const {
        const std::uint64_t before = static_cast<std::uint64_t>(readCount - 1 - index) * byteNanoseconds;
        const std::uint64_t dated = readAt > before ? readAt - before : 0;
        return dated > floor ? dated : floor;
    }
    std::uint64_t byteTime() const { return byteNanoseconds; }

private:
    std::uint64_t byteNanoseconds;
    std::uint64_t latest = 0;  // the time of the last byte stamped
    std::uint64_t floor = 0;   // latest before the last read
    std::uint64_t readAt = 0;
    std::size_t readCount = 0;
};
