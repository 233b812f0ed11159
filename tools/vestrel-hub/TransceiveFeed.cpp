#include "TransceiveFeed.h"

#include "Addresses.h"
#include "Bcd.h"
#include "Codes.h"
#include "Models.h"

// Holding each frame until its bytes end shows whether the jammer garbled it.
TransceiveFeed::TransceiveFeed() : splitter(*this, true) {}

std::vector<std::string> TransceiveFeed::see(std::string_view bytes) {
    said.clear();
    splitter.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Each call is one whole frame: nothing of it may wait for the next.
    splitter.finish();
    return said;
}

TransceiveFeed::Told& TransceiveFeed::toldOf(std::uint8_t address) {
    for (Told& entry : told) {
        if (entry.address == address) return entry;
    }
    told.push_back(Told{address, std::nullopt, std::nullopt, 0});
    return told.back();
}

void TransceiveFeed::frame(const civ::Frame& frame) {
    civ::decode(frame, decoded, std::nullopt, civ::findModel(civ::radioOf(frame)));
    const civ::Exchanges::Outcome outcome = exchanges.see(frame, -1);
    const civ::RadioState* state = states.see(frame, decoded, outcome.role);
    if (!state) return;
    Told& known = toldOf(state->address);
    // The radio's own broadcast reached the accessory on the wire: only remembered.
    const bool broadcastByRadio =
        outcome.role == civ::Role::Broadcast && frame.from == state->address;
    if (state->frequencyHz && state->frequencyHz != known.frequencyHz) {
        known.frequencyHz = state->frequencyHz;
        if (!broadcastByRadio) {
            const civ::Model* itsModel = civ::findModel(state->address);
            const std::size_t size = itsModel ? itsModel->frequencyBytes : 5;
            said.push_back(civ::encodeFrame(civ::everyone, state->address,
                                            char(civ::command::transceiveFrequency) +
                                                civ::encodeFrequency(*state->frequencyHz, size)));
        }
    }
    if (state->mode && (state->mode != known.mode || state->filter != known.filter)) {
        known.mode = state->mode;
        known.filter = state->filter;
        if (!broadcastByRadio) {
            said.push_back(civ::encodeFrame(
                civ::everyone, state->address,
                char(civ::command::transceiveMode) + civ::encodeMode(*state->mode, state->filter)));
        }
    }
}
