#include "WaitTimes.h"

#include <cmath>

namespace {
constexpr double ratio = 1.05;
constexpr double first = 1e-6;  // the first step ends at a microsecond
}  // namespace

void WaitTimes::add(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    int step = seconds <= first ? 0 : static_cast<int>(std::ceil(std::log(seconds / first) / std::log(ratio)));
    if (step >= steps) step = steps - 1;
    ++counts[static_cast<std::size_t>(step)];
    ++total;
    if (seconds > longest) longest = seconds;
}

double WaitTimes::median() const {
    if (total == 0) return 0;
    const std::uint64_t half = (total + 1) / 2;
    std::uint64_t seen = 0;
    for (int step = 0; step < steps; ++step) {
        seen += counts[static_cast<std::size_t>(step)];
        if (seen >= half) {
            // The middle of the step, never past the worst seen.
            const double upper = first * std::pow(ratio, step);
            const double middle = step == 0 ? upper / 2 : upper / ratio * (1 + ratio) / 2;
            return middle < longest ? middle : longest;
        }
    }
    return longest;
}
