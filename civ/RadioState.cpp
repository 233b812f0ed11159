#include "RadioState.h"

#include "Codes.h"

#include <algorithm>
#include <cstring>

namespace civ {

namespace {
constexpr std::uint8_t dataModeCommand = 0x1A, dataModeSub = 0x06;

bool sameText(const std::optional<const char*>& a, const std::optional<const char*>& b) {
    if (!a || !b) return !a && !b;
    return std::strcmp(*a, *b) == 0;
}

bool withSub(const Frame& frame, std::uint8_t sub) { return frame.dataSize > 0 && frame.data[0] == sub; }

// What a radio's answer or broadcast says about itself; sub-commands are the data's first byte.
bool tellsState(const Frame& frame) {
    switch (frame.command) {
        case command::transceiveFrequency:
        case command::transceiveMode:
        case command::readFrequency:
        case command::readMode:
        case command::split: return true;
        case command::vfoFrequency:
        case command::vfoMode: return withSub(frame, 0x00);  // the unselected VFO is not what it works on
        case command::transmit: return withSub(frame, 0x00);  // PTT; 01 is the tuner
        case dataModeCommand: return withSub(frame, dataModeSub);
        default: return false;
    }
}

// What a controller's request sets, once the radio says OK. 03 and 04 only read, whatever
// data they carry.
bool setsState(const Frame& frame) {
    switch (frame.command) {
        case command::setFrequency:
        case command::setMode:
        case command::split: return true;
        case command::vfoFrequency:
        case command::vfoMode:
        case command::transmit: return withSub(frame, 0x00);
        case dataModeCommand: return withSub(frame, dataModeSub);
        default: return false;
    }
}

// A radio has an address of its own: not everyone's, not a controller's.
bool radioAddress(std::uint8_t address) { return address != everyone && !isControllerAddress(address); }
}  // namespace

bool RadioState::operator==(const RadioState& other) const {
    return address == other.address && frequencyHz == other.frequencyHz && mode == other.mode &&
           filter == other.filter && sameText(dataMode, other.dataMode) && ptt == other.ptt &&
           split == other.split;
}

RadioStates::Change RadioStates::changeSaid(const Frame& frame, const Decoded& decoded) {
    Change change;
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
    const auto exchangeOf = [](std::uint8_t controller, std::uint8_t radio) {
        return [=](const PendingSet& set) { return set.controller == controller && set.radio == radio; };
    };
    switch (role) {
        case Role::Broadcast:
            // A controller's transceive frame is a set that nobody confirms.
            if (!radioAddress(frame.from) || (frame.command != command::transceiveFrequency &&
                                              frame.command != command::transceiveMode)) {
                return nullptr;
            }
            return apply(frame.from, changeSaid(frame, decoded));
        case Role::Request: {
            // A controller that asks again has given up on its earlier request.
            pending.erase(std::remove_if(pending.begin(), pending.end(), exchangeOf(frame.from, frame.to)),
                          pending.end());
            if (!radioAddress(frame.to) || !setsState(frame)) return nullptr;
            Change change = changeSaid(frame, decoded);
            if (change.any()) {
                if (pending.size() >= maxPendingSets) pending.erase(pending.begin());
                pending.push_back(PendingSet{frame.from, frame.to, change});
            }
            return nullptr;
        }
        case Role::Answer: {
            if (decoded.reply != Reply::None) {
                const auto set = std::find_if(pending.begin(), pending.end(), exchangeOf(frame.to, frame.from));
                if (set == pending.end()) return nullptr;
                const Change change = set->change;
                pending.erase(set);
                return decoded.reply == Reply::Ok ? apply(frame.from, change) : nullptr;
            }
            if (!radioAddress(frame.from) || !tellsState(frame)) return nullptr;
            return apply(frame.from, changeSaid(frame, decoded));
        }
        case Role::Unasked:
            // An OK or NG that came too late: its set stays unconfirmed, and is waited for no more.
            if (decoded.reply != Reply::None) {
                pending.erase(std::remove_if(pending.begin(), pending.end(), exchangeOf(frame.to, frame.from)),
                              pending.end());
            }
            return nullptr;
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
    // Each field is compared as it is set: whether anything changed, without a copy of the
    // state before to compare the whole with.
    bool changed = false;
    const auto set = [&changed](auto& field, const auto& value) {
        if (field == value) return;
        field = value;
        changed = true;
    };
    if (change.frequencyHz) set(state->frequencyHz, change.frequencyHz);
    if (change.mode) {
        set(state->mode, change.mode);
        set(state->filter, change.filter);  // a mode said without its filter leaves the filter unknown
    } else if (change.filter) {
        set(state->filter, change.filter);
    }
    if (change.dataMode && !sameText(state->dataMode, change.dataMode)) {
        state->dataMode = change.dataMode;
        changed = true;
    }
    if (change.ptt) set(state->ptt, change.ptt);
    if (change.split) set(state->split, change.split);
    return changed ? &*state : nullptr;
}

const RadioState* RadioStates::find(std::uint8_t address) const {
    const auto state = std::find_if(known.begin(), known.end(), [&](const RadioState& s) { return s.address == address; });
    return state == known.end() ? nullptr : &*state;
}

}  // namespace civ
