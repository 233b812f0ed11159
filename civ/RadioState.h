#pragma once

#include "Commands.h"
#include "Exchanges.h"
#include "FrameSplitter.h"

#include <cstdint>
#include <optional>
#include <vector>

// What a listener can know a radio is tuned to, from confirmed frames only: the answer to a
// read of the selected VFO (03, 04, 25 00, 26 00), PTT (1C 00), split (0F) and data mode
// (1A 06); the transceive broadcasts (00, 01); and a set of one of these once the radio has
// answered it OK. A set answered NG, a frame cut off or garbled, an answer nobody asked for
// and the unselected VFO (25 01, 26 01) change nothing.
namespace civ {

struct RadioState {
    std::uint8_t address = 0;
    std::optional<std::uint64_t> frequencyHz;
    std::optional<Mode> mode;
    int filter = 0;                     // 1 to 3; 0 while not known
    std::optional<const char*> dataMode;  // "off", "D1" to "D3", as the frames' data_mode
    std::optional<bool> ptt;
    std::optional<bool> split;

    bool operator==(const RadioState& other) const;
    bool operator!=(const RadioState& other) const { return !(*this == other); }
};

class RadioStates {
public:
    // Sets waiting for their answer, over all pairs; the oldest goes when there are more.
    static constexpr std::size_t maxPendingSets = 64;

    // A frame, as decoded, with its role in its exchange. Returns the radio's state when the
    // frame changed it, else null. The pointer lives until the next call.
    const RadioState* see(const Frame& frame, const Decoded& decoded, Role role);

    // Every radio heard of, in the order each was first known.
    const std::vector<RadioState>& radios() const { return known; }
    const RadioState* find(std::uint8_t address) const;
    // Sets still waiting for their answer.
    std::size_t pendingSets() const { return pending.size(); }

private:
    struct Change {
        std::optional<std::uint64_t> frequencyHz;
        std::optional<Mode> mode;
        int filter = 0;
        std::optional<const char*> dataMode;
        std::optional<bool> ptt;
        std::optional<bool> split;
        bool any() const { return frequencyHz || mode || filter || dataMode || ptt || split; }
    };
    struct PendingSet {
        std::uint8_t controller;
        std::uint8_t radio;
        Change change;
    };

    static Change changeSaid(const Frame& frame, const Decoded& decoded);
    const RadioState* apply(std::uint8_t radio, const Change& change);

    std::vector<RadioState> known;
    std::vector<PendingSet> pending;  // oldest first
};

}  // namespace civ
