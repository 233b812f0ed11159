#pragma once

#include <array>
#include <cstdint>

// How long requests waited, kept for a summary over a run of months: a count per step of 5 %
// (from a microsecond to minutes) instead of every time, so memory stays the same however
// many requests there were. The median is good to 5 %; the worst is kept exactly.
class WaitTimes {
public:
    void add(double seconds);
    std::uint64_t count() const { return total; }
    double median() const;  // 0 when there are none
    double worst() const { return longest; }

private:
    static constexpr int steps = 420;  // 1.05^420 µs is about 23 minutes
    std::array<std::uint64_t, steps> counts{};
    std::uint64_t total = 0;
    double longest = 0;
};
