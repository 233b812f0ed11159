#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "Exchanges.h"
#include "FrameSplitter.h"
#include "RadioState.h"

// For an accessory that follows the band while the radio's transceive is off (an amplifier,
// a band decoder): fed every whole frame on the radio's wire, it keeps the radio's confirmed
// state as the decoder does, and says each change of the selected frequency or mode the way
// the radio's transceive would, from the radio's address to everyone: 00 with the frequency
// in as many bytes as the radio's model uses, 01 with the mode (and its filter, when known).
// A change the radio broadcast itself is not said again: the accessory heard that already.
class TransceiveFeed : private civ::FrameSplitter::Sink {
public:
    TransceiveFeed();
    TransceiveFeed(const TransceiveFeed&) = delete;
    TransceiveFeed& operator=(const TransceiveFeed&) = delete;

    // One whole frame as it went to the radio or came from it (never an echo of one). Returns
    // the frames to give the accessories, none when nothing they follow changed.
    std::vector<std::string> see(std::string_view frame);

private:
    struct Told {
        std::uint8_t address;
        std::optional<std::uint64_t> frequencyHz;
        std::optional<civ::Mode> mode;
        int filter = 0;
    };

    void frame(const civ::Frame& frame) override;
    void jam(std::size_t) override {}
    void noise(const civ::Noise&) override {}
    Told& toldOf(std::uint8_t address);

    civ::FrameSplitter splitter;
    civ::Exchanges exchanges;
    civ::RadioStates states;
    civ::Decoded decoded;
    std::vector<Told> told;  // what each radio's followers know, by address
    std::vector<std::string> said;
};
