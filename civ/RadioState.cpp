#include "RadioState.h"

#include "Codes.h"

#include <algorithm>
#include <cstring>

namespace civ {

namespace {
constexpr std::uint8_t dataModeCommand = 0x1A, dataModeSub = 0x06;
constexpr std::uint8_t selectedVfo = 0x00;

bool sameText(const std::optional<const char*>& a, const std::optional<const char*>& b) {
    if (!a || !b) return !a && !b;
    return std::strcmp(*a, *b) == 0;
}

// The commands whose answers and sets say the radio's state; sub-commands are the data's
// first byte.
bool saysState(const Frame& frame) {
    const std::uint8_t sub = frame.dataSize > 0 ? frame.data[0] : 0xFF;
    switch (frame.command) {
        case command::transceiveFrequency:
        case command::transceiveMode:
        case command::readFrequency:
        case command::readMode:
        case command::setFrequency:
        case command::setMode:
        case command::split: return true;
        case command::vfoFrequency:
        case command::vfoMode: return sub == selectedVfo;  // the unselected VFO is not what it hears
        case command::transmit: return sub == 0x00;
        case dataModeCommand: return sub == dataModeSub;
        default: return false;
    }
}
}  // namespace

bool RadioState::operator==(const RadioState& other) const {
    return address == other.address && frequencyHz == other.frequencyHz && mode == other.mode &&
           filter == other.filter && sameText(dataMode, other.dataMode) && ptt == other.ptt &&
           split == other.split;
}

RadioStates::Change RadioStates::changeSaid(const Frame& frame, const Decoded& decoded) {
    Change change;
    if (!saysState(frame)) return change;
    change.frequencyHz = decoded.frequencyHz;
    change.mode = decoded.mode;
    change.filter = decoded.filter;
    change.ptt = decoded.ptt;
    if (decoded.dataMode) change.dataMode = decoded.dataMode->c_str();
    switch (frame.command) {
        case command::split:  // 10 to 12 are the repeater's duplex, not split
            if (frame.dataSize == 1 && frame.data[0] <= 0x01) change.split = frame.data[0] == 0x01;
            break;
        case command::vfoMode:  // 26 00 mode, data mode 00 or 01, filter
            if (decoded.mode && frame.dataSize >= 3 && frame.data[2] <= 0x01) {
                change.dataMode = frame.data[2] ? "D1" : "off";
            }
            break;
        default: break;
    }
    // The decoder's own strings live in decoded; the state keeps its own static names.
    if (change.dataMode) {
        static const char* const names[] = {"off", "D1", "D2", "D3"};
        const char* const* name = std::find_if(std::begin(names), std::end(names), [&](const char* n) {
            return std::strcmp(n, *change.dataMode) == 0;
        });
        if (name == std::end(names)) {
            change.dataMode.reset();
        } else {
            change.dataMode = *name;
        }
    }
    return change;
}

const RadioState* RadioStates::see(const Frame& frame, const Decoded& decoded, Role role) {
    if (frame.end != FrameEnd::Complete) return nullptr;
    switch (role) {
        case Role::Broadcast:
            if (frame.command != command::transceiveFrequency && frame.command != command::transceiveMode) {
                return nullptr;
            }
            return apply(frame.from, changeSaid(frame, decoded));
        case Role::Request: {
            const auto sameExchange = [&](const PendingSet& set) {
                return set.controller == frame.from && set.radio == frame.to;
            };
            // A controller that asks again has given up on its earlier request.
            pending.erase(std::remove_if(pending.begin(), pending.end(), sameExchange), pending.end());
            Change change = changeSaid(frame, decoded);
            if (change.any()) {
                if (pending.size() >= maxPendingSets) pending.erase(pending.begin());
                pending.push_back(PendingSet{frame.from, frame.to, change});
            }
            return nullptr;
        }
        case Role::Answer: {
            if (decoded.reply != Reply::None) {
                const auto set = std::find_if(pending.begin(), pending.end(), [&](const PendingSet& s) {
                    return s.controller == frame.to && s.radio == frame.from;
                });
                if (set == pending.end()) return nullptr;
                const Change change = set->change;
                pending.erase(set);
                return decoded.reply == Reply::Ok ? apply(frame.from, change) : nullptr;
            }
            return apply(frame.from, changeSaid(frame, decoded));
        }
        case Role::Unasked:
        case Role::CutOff:
        case Role::Garbled: return nullptr;
    }
    return nullptr;
}

const RadioState* RadioStates::apply(std::uint8_t radio, const Change& change) {
    if (!change.any()) return nullptr;
    auto state = std::find_if(known.begin(), known.end(), [&](const RadioState& s) { return s.address == radio; });
    if (state == known.end()) {
        known.push_back(RadioState{});
        state = known.end() - 1;
        state->address = radio;
    }
    const RadioState before = *state;
    if (change.frequencyHz) state->frequencyHz = change.frequencyHz;
    if (change.mode) {
        state->mode = change.mode;
        state->filter = change.filter;  // a mode said without its filter leaves the filter unknown
    } else if (change.filter) {
        state->filter = change.filter;
    }
    if (change.dataMode) state->dataMode = change.dataMode;
    if (change.ptt) state->ptt = change.ptt;
    if (change.split) state->split = change.split;
    if (*state == before) return nullptr;
    return &*state;
}

const RadioState* RadioStates::find(std::uint8_t address) const {
    const auto state = std::find_if(known.begin(), known.end(), [&](const RadioState& s) { return s.address == address; });
    return state == known.end() ? nullptr : &*state;
}

}  // namespace civ
