#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the capture has made and its reader has not taken yet (a reader stopped, a slow disk,
// a machine swapping): kept in memory, up to a limit, so that the port is read on meanwhile
// and every byte keeps the time it came. Past the limit whole packets are dropped and
// counted, and once there is room again the file is told how many (an interface statistics
// block), so that whoever reads it knows what is missing and where. Pure.
class Backlog {
public:
    explicit Backlog(std::size_t limit) : limit(limit) {}

    // Whole blocks; those that do not fit are dropped. now: the time of the gap's mark.
    void add(std::string_view blocks, std::uint64_t nanoseconds);
    bool empty() const { return held.empty(); }
    std::size_t size() const { return held.size(); }
    // Whole blocks at the front, at most most bytes (the first block alone if it is longer).
    std::string_view front(std::size_t most) const;
    void taken(std::size_t bytes);
    // Everything held, for the last write.
    std::string_view rest() const { return std::string_view(held).substr(start); }

    std::uint64_t dropped() const { return droppedPackets; }

private:
    std::size_t limit;
    std::string held;
    std::size_t start = 0;  // what has been taken from the front of held
    std::uint64_t droppedPackets = 0;
    bool unmarked = false;  // packets were dropped since the last mark
};
