#include "Summary.h"

void Summary::heard(std::uint8_t address) {
    if (heardOf[address]) return;
    heardOf[address] = true;
    Address& counts = addresses[address];
    const Address& before = unheard[address];
    counts.sent += before.sent;
    counts.requests += before.requests;
    counts.answers += before.answers;
    counts.ok += before.ok;
    counts.ng += before.ng;
    counts.unanswered += before.unanswered;
    counts.unasked += before.unasked;
    unheard[address] = Address{};
}

void Summary::answerTime(std::uint8_t answerer, double seconds, int resolutionMs) {
    auto& histogram = times[answerer];
    if (!histogram) histogram = std::make_unique<Histogram>();
    const double ms = seconds < 0 ? 0 : seconds * 1000;
    histogram->counts[binOf(ms)] += 1;
    ++histogram->total;
    if (ms > histogram->worstMs) histogram->worstMs = ms;
    if (resolutionMs > histogram->resolutionMs) histogram->resolutionMs = resolutionMs;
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
    double median = middleOf(bin);
    if (median > histogram->worstMs) median = histogram->worstMs;
    return {histogram->total, median, histogram->worstMs, histogram->resolutionMs};
}

std::size_t Summary::binOf(double ms) {
    if (ms < 100) return static_cast<std::size_t>(ms * 10);
    if (ms < 1000) return 1000 + static_cast<std::size_t>(ms - 100);
    if (ms < 10000) return 1900 + static_cast<std::size_t>((ms - 1000) / 10);
    return bins - 1;
}

double Summary::middleOf(std::size_t bin) {
    if (bin < 1000) return (static_cast<double>(bin) + 0.5) / 10;
    if (bin < 1900) return 100 + static_cast<double>(bin - 1000) + 0.5;
    if (bin < 2800) return 1000 + static_cast<double>(bin - 1900) * 10 + 5;
    return 10000;
}

Summary::Program& Summary::program(std::string_view name) {
    const auto found = programs.find(name);
    if (found != programs.end()) return found->second;
    return programs.emplace(std::string(name), Program{}).first->second;
}
