#pragma once

#include "EventPackets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The reads not yet made into packets, each with its bytes and the time it was read. Waking
// for every arrival, the capture does only what knowing the time needs (the wait, the read,
// the clock) and keeps the rest for a batch: packets are made from many reads at once, the
// same packets with the same times as one read at a time.
class Arrivals {
public:
    void add(const std::uint8_t* data, std::size_t count, std::uint64_t readTime) {
        if (count == 0) return;
        bytes.append(reinterpret_cast<const char*>(data), count);
        reads.push_back({count, readTime});
    }
    bool empty() const { return reads.empty(); }
    std::size_t size() const { return bytes.size(); }

    // Every read, oldest first, into packets as it came, until they have the frames wanted;
    // then nothing waits.
    void into(EventPackets& packets) {
        std::size_t at = 0;
        for (const Read& read : reads) {
            if (packets.full()) break;
            packets.read(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, read.count, read.time);
            at += read.count;
        }
        bytes.clear();
        reads.clear();
    }

private:
    struct Read {
        std::size_t count;
        std::uint64_t time;
    };
    std::string bytes;
    std::vector<Read> reads;  // one a read, not one a byte
};
