#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Commands.h"
#include "Exchanges.h"
#include "FrameSplitter.h"
#include "Models.h"

// What a listener can know a radio is tuned to, from confirmed frames only: the answer to a
// read (03, 04, 25, 26, 0F, 1C 00, 1A 06, 07 C2 and D2, 16 59, 16 5A), the transceive
// broadcasts (00, 01), and a set of one of these or a VFO select (07) once the radio has
// answered it OK. A set answered NG, a frame cut off or garbled, and an answer nobody asked
// for change nothing. A frequency the radio's model cannot have is no frequency of it.
//
// A radio works on its selected VFO and keeps the unselected one beside it (25 01, 26 01). A
// radio with two receivers has both in each of its bands, main and sub: the selected band's
// are the radio's halves, the other band's are kept aside. Selecting, swapping or exchanging
// moves them as the radio does; where the listener cannot know what the radio moved (a select
// while it is not known which VFO or band was selected), what it no longer knows is forgotten.
namespace civ {

struct VfoState {
    std::optional<std::uint64_t> frequencyHz;
    std::optional<Mode> mode;
    int filter = 0;                       // 1 to 3; 0 while not known
    std::optional<const char*> dataMode;  // "off", "D1" to "D3", as the frames' data_mode

    bool operator==(const VfoState& other) const;
    bool operator!=(const VfoState& other) const { return !(*this == other); }
};

struct RadioState {
    std::uint8_t address = 0;
    // The selected VFO: what the radio receives on.
    std::optional<std::uint64_t> frequencyHz;
    std::optional<Mode> mode;
    int filter = 0;                       // 1 to 3; 0 while not known
    std::optional<const char*> dataMode;  // "off", "D1" to "D3", as the frames' data_mode
    std::optional<bool> ptt;
    std::optional<bool> split;
    VfoState unselected;
    std::optional<const char*> vfo;   // "A" or "B": which VFO is selected
    std::optional<const char*> band;  // "main" or "sub" ("A" or "B" band on the D-STAR radios)
    std::optional<bool> dualWatch;
    std::optional<bool> satellite;
    // A radio with two receivers: the band not selected, its two VFOs and which is selected.
    struct OtherBand {
        VfoState selected, unselected;
        std::optional<const char*> vfo;
        bool operator==(const OtherBand& other) const;
    } otherBand;

    // What the radio transmits on: in split the unselected VFO, else the selected one.
    std::optional<std::uint64_t> transmitFrequencyHz() const;
    std::optional<Mode> transmitMode() const;

    VfoState selected() const { return VfoState{frequencyHz, mode, filter, dataMode}; }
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
    enum class Half { Selected, Unselected };
    struct Change {
        Half half = Half::Selected;
        std::optional<std::uint64_t> frequencyHz;
        std::optional<Mode> mode;
        int filter = 0;
        std::optional<const char*> dataMode;
        std::optional<bool> ptt;
        std::optional<bool> split;
        std::optional<std::uint8_t> select;   // a 07 command: its sub-command
        std::optional<bool> subBandSelected;  // 07 D2's answer
        std::optional<bool> dualWatch;
        std::optional<bool> satellite;
        bool any() const {
            return frequencyHz || mode || filter || dataMode || ptt || split || select ||
                   subBandSelected || dualWatch || satellite;
        }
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
