#include "Summary.h"

void Summary::answerTime(std::uint8_t answerer, double seconds) {
    auto& histogram = times[answerer];
    if (!histogram) histogram = std::make_unique<Histogram>();
    const double ms = seconds < 0 ? 0 : seconds * 1000;
    const double bin = ms * binsPerMs;
    histogram->counts[bin < bins - 1 ? static_cast<std::size_t>(bin) : bins - 1] += 1;
    ++histogram->total;
    if (ms > histogram->worstMs) histogram->worstMs = ms;
}

Summary::AnswerTimes Summary::answerTimes(std::uint8_t answerer) const {
    const auto& histogram = times[answerer];
    if (!histogram || histogram->total == 0) return {};
    const unsigned long long middle = (histogram->total + 1) / 2;  // the lower median
    unsigned long long seen = 0;
    std::size_t bin = 0;
    for (; bin < bins; ++bin) {
        seen += histogram->counts[bin];
        if (seen >= middle) break;
    }
    // The middle of the bin, but never past the worst time seen.
    double median = (static_cast<double>(bin) + 0.5) / binsPerMs;
    if (median > histogram->worstMs) median = histogram->worstMs;
    return {histogram->total, median, histogram->worstMs};
}
