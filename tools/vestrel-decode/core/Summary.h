#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// What the bus carried, per address, counted as the events go by. Memory stays bounded:
// answer times are kept as a histogram.
class Summary {
public:
    struct Address {
        unsigned long long sent = 0, requests = 0, answers = 0, ok = 0, ng = 0;
        unsigned long long unanswered = 0;  // its requests that got no answer
        unsigned long long unasked = 0;     // its answers that nobody asked for
    };

    struct AnswerTimes {
        unsigned long long count = 0;
        double medianMs = 0, worstMs = 0;
        int resolutionMs = 0;  // the coarsest of the times: 0 when all were exact
    };

    Address& of(std::uint8_t address) { return addresses[address]; }
    const Address& of(std::uint8_t address) const { return addresses[address]; }
    // resolutionMs: how closely the time is known, 0 when exact.
    void answerTime(std::uint8_t answerer, double seconds, int resolutionMs = 0);
    AnswerTimes answerTimes(std::uint8_t answerer) const;

    unsigned long long frames = 0, jams = 0, noiseBytes = 0, skippedTokens = 0;

private:
    // 0.1 ms steps up to 100 ms, 1 ms steps up to 1 s, 10 ms steps up to 10 s, and one bin
    // for everything later.
    static constexpr std::size_t bins = 1000 + 900 + 900 + 1;
    static std::size_t binOf(double ms);
    static double middleOf(std::size_t bin);
    struct Histogram {
        std::array<std::uint32_t, bins> counts{};
        unsigned long long total = 0;
        double worstMs = 0;
        int resolutionMs = 0;
    };

    std::array<Address, 256> addresses{};
    std::array<std::unique_ptr<Histogram>, 256> times;  // made for addresses that answer
};
