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
    // The bytes of one read, and when each came.
    class Read {
    public:
        // The time of the byte at index of this read.
        std::uint64_t of(std::size_t index) const {
            const std::uint64_t before = static_cast<std::uint64_t>(count - 1 - index) * byteNanoseconds;
            const std::uint64_t dated = at > before ? at - before : 0;
            return dated > floor ? dated : floor;
        }
        std::size_t size() const { return count; }

    private:
        friend class ByteTimes;
        std::uint64_t byteNanoseconds = 0;
        std::uint64_t floor = 0;  // the time of the last byte stamped before this read
        std::uint64_t at = 0;
        std::size_t count = 0;
    };

    explicit ByteTimes(std::uint32_t baudRate) {
        last.byteNanoseconds = 10'000'000'000ull / (baudRate > 0 ? baudRate : 1);
    }

    // A read of count bytes at readTime (nanoseconds since 1970): of() gives their times
    // until the next read, and a copy of the Read returned as long as it is kept.
    const Read& read(std::size_t count, std::uint64_t readTime) {
        last.floor = latest;
        last.at = readTime;
        last.count = count;
        if (count > 0 && readTime > latest) latest = readTime;
        return last;
    }
    // The time of the byte at index of the last read.
    std::uint64_t of(std::size_t index) const { return last.of(index); }
    std::uint64_t byteTime() const { return last.byteNanoseconds; }

private:
    Read last;
    std::uint64_t latest = 0;  // the time of the last byte stamped
};
