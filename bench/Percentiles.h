#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The value below which a share p (0 to 1) of the values lie; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size()));
    return values[std::min(values.size() - 1, at)];
}
inline double median(const std::vector<double>& values) { return percentile(values, 0.5); }
