#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// What the bus carried, per address, counted as the events go by. Memory stays bounded:
// answer times are kept as a histogram.
class Summary {
public:
    // What an address or a program of a hub sent, and how its requests were answered.
    struct Exchanges {
        unsigned long long sent = 0, requests = 0, answers = 0, ok = 0, ng = 0;
        unsigned long long unanswered = 0;  // its requests that got no answer
    };
    struct Address : Exchanges {
        unsigned long long unasked = 0;     // its answers that nobody asked for
        unsigned long long reasked = 0;     // its requests that replaced its own unanswered one
        unsigned long long unaskedFor = 0;  // answers to it that it had not asked for
    };

    // What two programs sharing one controller address look like, again and again: the
    // address asks again before its answer, collects answers it did not ask for, or both.
    static constexpr unsigned long long sharedAfter = 5;
    bool mayBeShared(std::uint8_t address) const {
        const Address& counts = addresses[address];
        return counts.reasked + counts.unaskedFor >= sharedAfter;
    }

    struct AnswerTimes {
        unsigned long long count = 0;
        double medianMs = 0, worstMs = 0;
        int resolutionMs = 0;  // the coarsest of the times: 0 when all were exact
    };

    Address& of(std::uint8_t address) { return addresses[address]; }
    const Address& of(std::uint8_t address) const { return addresses[address]; }
    // Garbled bytes can look like any address: what an address sent before a whole frame
    // showed it talking is held aside, and counted once one does.
    Address& held(std::uint8_t address) { return unheard[address]; }
    bool isHeard(std::uint8_t address) const { return heardOf[address]; }
    void heard(std::uint8_t address);
    // resolutionMs: how closely the time is known, 0 when exact.
    void answerTime(std::uint8_t answerer, double seconds, int resolutionMs = 0);
    AnswerTimes answerTimes(std::uint8_t answerer) const;

    unsigned long long frames = 0, jams = 0, noiseBytes = 0, skippedTokens = 0;
    unsigned long long framesLost = 0;  // dropped by the capture while its reader stalled

    // In a hub's record, per program (its port's name): what it sent to the radio, what it
    // received of the radio's answers, and its requests left unanswered.
    using Program = Exchanges;
    std::map<std::string, Program, std::less<>> programs;
    Program& program(std::string_view name);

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
    std::array<Address, 256> unheard{};
    std::array<bool, 256> heardOf{};
    std::array<std::unique_ptr<Histogram>, 256> times;  // made for addresses that answer
};
