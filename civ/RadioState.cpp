/*
 * Follows the state of each radio on a CI-V bus from the frames heard. That state covers the
 * frequency, mode, filter and data mode of the selected and unselected VFO, the other band's VFOs,
 * PTT, split, dual watch and satellite mode. see sorts each complete frame by its role: a radio's
 * transceive broadcast or a state-telling answer applies at once. A controller's set waits in
 * pending, keyed by controller and radio, until the radio's OK applies it or an NG or a late reply
 * drops it. changeSaid turns a frame and its decoding into a Change, and apply writes that Change
 * into the radio's RadioState, creating the state on first need; the selected VFO lives in the
 * state's own fields.
 */
#include "RadioState.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Codes.h"

namespace civ {

namespace {
// Data mode is 1A 06; 16 59 and 16 5A turn dual watch and satellite mode on or off.
constexpr std::uint8_t dataModeCommand = 0x1A, dataModeSub = 0x06;
constexpr std::uint8_t dualWatchSub = 0x59, satelliteSub = 0x5A;
// Sub-commands of 07: 00 and 01 select VFO A or B, A0 copies the selected VFO onto the other, B0
// swaps or exchanges, and B1 copies main to sub. C0 to C2 are dual watch off, on and read; D0 and
// D1 select a band, and D2 reads which band is selected.
constexpr std::uint8_t selectA = 0x00, selectB = 0x01, equalize = 0xA0, swapOrExchange = 0xB0,
                       mainToSub = 0xB1, dualWatchOff = 0xC0, dualWatchOn = 0xC1,
                       readDualWatch = 0xC2, selectMain = 0xD0, selectSub = 0xD1, readBand = 0xD2;

// Compares names by content: two unknowns are equal, and one unknown never equals a known name.
bool sameText(const std::optional<const char*>& a, const std::optional<const char*>& b) {
    if (!a || !b) return !a && !b;
    return std::strcmp(*a, *b) == 0;
}

// The first data byte is the sub-command; a frame without data has none.
bool withSub(const Frame& frame, std::uint8_t sub) {
    return frame.dataSize > 0 && frame.data[0] == sub;
}

// Sub 00 means the selected VFO and 01 the unselected one, as changeSaid reads them.
bool vfoHalf(const Frame& frame) { return withSub(frame, 0x00) || withSub(frame, 0x01); }

// What a radio's answer or broadcast says about itself; sub-commands are the data's first byte.
bool tellsState(const Frame& frame) {
    switch (frame.command) {
        case command::transceiveFrequency:
        case command::transceiveMode:
        case command::readFrequency:
        case command::readMode:
        case command::split:
            return true;
        case command::vfoFrequency:
        case command::vfoMode:
            return vfoHalf(frame);
        case command::transmit:
            return withSub(frame, 0x00);  // PTT; 01 is the tuner
        case dataModeCommand:
            return withSub(frame, dataModeSub);
        case command::function:
            return withSub(frame, dualWatchSub) || withSub(frame, satelliteSub);
        case command::selectVfo:  // which band, or whether dual watch is on
            // Two data bytes are the read's sub-command and its answer, such as D2 01.
            return frame.dataSize == 2 &&
                   (frame.data[0] == readBand || frame.data[0] == readDualWatch);
        default:
            return false;
    }
}

// What a controller's request sets, once the radio says OK. 03 and 04 only read, whatever
// data they carry.
bool setsState(const Frame& frame) {
    switch (frame.command) {
        case command::setFrequency:
        case command::setMode:
        case command::split:
            return true;
        case command::vfoFrequency:
        case command::vfoMode:
            return vfoHalf(frame);
        case command::transmit:
            return withSub(frame, 0x00);
        case dataModeCommand:
            return withSub(frame, dataModeSub);
        case command::function:
            return withSub(frame, dualWatchSub) || withSub(frame, satelliteSub);
        case command::selectVfo:  // a select, not a read of which band or of dual watch
            // A single data byte is a select; D2 or C2 by itself only asks.
            return frame.dataSize == 1 && frame.data[0] != readBand &&
                   frame.data[0] != readDualWatch;
        default:
            return false;
    }
}

// A radio has an address of its own: not everyone's, not a controller's.
bool radioAddress(std::uint8_t address) {
    return address != everyone && !isControllerAddress(address);
}

// The state keeps its own static names, never the decoder's strings.
std::optional<const char*> dataModeName(const std::optional<std::string>& said) {
    // Returning one of these literals keeps the state from pointing into the decoder's strings;
    // any other spelling counts as not said.
    static const char* const names[] = {"off", "D1", "D2", "D3"};
    if (!said) return std::nullopt;
    for (const char* name : names) {
        if (*said == name) return name;
    }
    return std::nullopt;
}

void setVfo(RadioState& state, const VfoState& vfo) {
    // The selected VFO has no field of its own: its four values are the state's own fields.
    state.frequencyHz = vfo.frequencyHz;
    state.mode = vfo.mode;
    state.filter = vfo.filter;
    state.dataMode = vfo.dataMode;
}

void swapHalves(RadioState& state) {
    // Copied first, since setVfo overwrites the fields it comes from.
    const VfoState selected = state.selected();
    setVfo(state, state.unselected);
    state.unselected = selected;
}

// The selected band and the other change places.
void swapBands(RadioState& state) {
    // Calling this twice puts both bands back as they were.
    RadioState::OtherBand current{state.selected(), state.unselected, state.vfo};
    setVfo(state, state.otherBand.selected);
    state.unselected = state.otherBand.unselected;
    state.vfo = state.otherBand.vfo;
    state.otherBand = current;
}

bool is(const std::optional<const char*>& which, const char* name) {
    // False while which is unknown.
    return which && std::strcmp(*which, name) == 0;
}

// Selects VFO A or B. When the other was selected the halves change places; when it was not
// known, neither half is known now.
void selectVfo(RadioState& state, const char* chosen) {
    // Example: with A selected and B chosen, the fields now hold B's contents and A's move to
    // unselected. When the VFO is unknown, which half held what cannot be told, so both halves are
    // cleared.
    if (is(state.vfo, chosen)) return;
    if (state.vfo) {
        swapHalves(state);
    } else {
        setVfo(state, VfoState{});
        state.unselected = VfoState{};
    }
    state.vfo = chosen;
}

// Selects the main or the sub band, the same way with the bands.
void selectBand(RadioState& state, const char* chosen) {
    if (is(state.band, chosen)) return;
    if (state.band) {
        swapBands(state);
    } else {
        // When the band is unknown, neither band's contents nor the VFO letter can be placed, so
        // all of them are cleared.
        setVfo(state, VfoState{});
        state.unselected = VfoState{};
        state.vfo.reset();
        state.otherBand = RadioState::OtherBand{};
    }
    state.band = chosen;
}
}  // namespace

bool VfoState::operator==(const VfoState& other) const {
    return frequencyHz == other.frequencyHz && mode == other.mode && filter == other.filter &&
           sameText(dataMode, other.dataMode);
}

std::optional<std::uint64_t> RadioState::transmitFrequencyHz() const {
    // An unknown split counts as off, so the radio transmits on the selected VFO; with split on it
    // transmits on the unselected one.
    return split.value_or(false) ? unselected.frequencyHz : frequencyHz;
}

std::optional<Mode> RadioState::transmitMode() const {
    return split.value_or(false) ? unselected.mode : mode;
}

bool RadioState::OtherBand::operator==(const OtherBand& other) const {
    return selected == other.selected && unselected == other.unselected && sameText(vfo, other.vfo);
}

bool RadioState::operator==(const RadioState& other) const {
    return address == other.address && selected() == other.selected() && ptt == other.ptt &&
           split == other.split && unselected == other.unselected && sameText(vfo, other.vfo) &&
           sameText(band, other.band) && dualWatch == other.dualWatch &&
           satellite == other.satellite && otherBand == other.otherBand;
}

RadioStates::Change RadioStates::changeSaid(const Frame& frame, const Decoded& decoded) {
    Change change;
    // A frequency the decoder marks as outside the radio's range is left unsaid.
    if (!decoded.frequencyOutside) change.frequencyHz = decoded.frequencyHz;
    change.mode = decoded.mode;
    change.filter = decoded.filter;
    change.ptt = decoded.ptt;
    change.dataMode = dataModeName(decoded.dataMode);
    // True when the second data byte is a plain off/on value (00 or 01); any other value sets
    // nothing.
    const bool value = frame.dataSize >= 2 && frame.data[1] <= 0x01;
    switch (frame.command) {
        case command::split:  // 10 to 12 are the repeater's duplex, not split
            if (frame.dataSize == 1 && frame.data[0] <= 0x01) change.split = frame.data[0] == 0x01;
            break;
        case command::vfoFrequency:
        case command::vfoMode:
            // Sub 01 aims at the unselected VFO; otherwise the Change keeps its default half.
            if (withSub(frame, 0x01)) change.half = Half::Unselected;
            break;
        case command::function:
            // Example: 16 59 01 sets dualWatch true and 16 5A 00 sets satellite false. Any
            // sub-command other than 59 counts as 5A here, since setsState and tellsState let no
            // other through.
            if (frame.dataSize != 2 || !value) break;
            (frame.data[0] == dualWatchSub ? change.dualWatch : change.satellite) =
                frame.data[1] == 0x01;
            break;
        case command::selectVfo:
            if (decoded.meaning.find('[') != std::string::npos)
                break;  // not a select the table knows
            // One byte is a select, which apply carries out. D2 01 says the second band is
            // selected, and C2 01 says dual watch is on.
            if (frame.dataSize == 1) change.select = frame.data[0];
            if (frame.dataSize == 2 && value && frame.data[0] == readBand)
                change.subBandSelected = frame.data[1] == 1;
            if (frame.dataSize == 2 && value && frame.data[0] == readDualWatch)
                change.dualWatch = frame.data[1] == 1;
            break;
        default:
            break;
    }
    return change;
}

const RadioState* RadioStates::see(const Frame& frame, const Decoded& decoded, Role role) {
    // Only complete frames say anything.
    if (frame.end != FrameEnd::Complete) return nullptr;
    // Builds a test that matches a pending set by its controller and radio.
    const auto exchangeOf = [](std::uint8_t controller, std::uint8_t radio) {
        return [=](const PendingSet& set) {
            return set.controller == controller && set.radio == radio;
        };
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
            pending.erase(
                std::remove_if(pending.begin(), pending.end(), exchangeOf(frame.from, frame.to)),
                pending.end());
            // The erase above happens even for requests that set nothing, such as reads. Sets sent
            // to everyone or to a controller are not kept.
            if (!radioAddress(frame.to) || !setsState(frame)) return nullptr;
            Change change = changeSaid(frame, decoded);
            // A set that changes nothing is not waited for; once maxPendingSets are pending, the
            // oldest is dropped.
            if (change.any()) {
                if (pending.size() >= maxPendingSets) pending.erase(pending.begin());
                pending.push_back(PendingSet{frame.from, frame.to, change});
            }
            return nullptr;
        }
        case Role::Answer: {
            // An OK or NG goes back from the radio to the controller, so the pair is matched
            // reversed.
            if (decoded.reply != Reply::None) {
                const auto set =
                    std::find_if(pending.begin(), pending.end(), exchangeOf(frame.to, frame.from));
                if (set == pending.end()) return nullptr;
                const Change change = set->change;
                pending.erase(set);
                // NG discards the set; only OK applies it.
                return decoded.reply == Reply::Ok ? apply(frame.from, change) : nullptr;
            }
            // Any other answer counts only when it comes from a radio and tells state.
            if (!radioAddress(frame.from) || !tellsState(frame)) return nullptr;
            return apply(frame.from, changeSaid(frame, decoded));
        }
        case Role::Unasked:
            // An OK or NG that came too late: its set stays unconfirmed, and is waited for no more.
            if (decoded.reply != Reply::None) {
                pending.erase(std::remove_if(pending.begin(), pending.end(),
                                             exchangeOf(frame.to, frame.from)),
                              pending.end());
            }
            return nullptr;
        // Cut-off or garbled frames leave everything as it was.
        case Role::CutOff:
        case Role::Garbled:
            return nullptr;
    }
    return nullptr;
}

const RadioState* RadioStates::apply(std::uint8_t radio, const Change& change) {
    // No new entry is made for a change that says nothing.
    if (!change.any()) return nullptr;
    auto state = std::find_if(known.begin(), known.end(),
                              [&](const RadioState& s) { return s.address == radio; });
    if (state == known.end()) {
        known.push_back(RadioState{});
        state = known.end() - 1;
        state->address = radio;
    }
    const RadioState before = *state;
    // The model is looked up by default address, so a radio at another address counts as having
    // one receiver and gets the names main and sub.
    const Model* model = findModel(radio);
    const bool twoReceivers = model && model->bands != Bands::None;
    const bool abBands = model && model->bands == Bands::AB;
    // The AB models name their bands A and B, and the others main and sub.
    const char* const firstBand = abBands ? "A" : "main";
    const char* const secondBand = abBands ? "B" : "sub";

    if (change.select) {
        switch (*change.select) {
            case selectA:
                selectVfo(*state, "A");
                break;
            case selectB:
                selectVfo(*state, "B");
                break;
            case equalize:
                // A0: the unselected VFO takes the selected one's contents.
                state->unselected = state->selected();
                break;
            case swapOrExchange:
                if (model && model->exchangesBands) {  // the bands' contents trade places; the
                                                       // selection stays
                    swapBands(*state);
                } else {
                    // Otherwise the two halves trade places, and a known VFO letter flips with
                    // them.
                    swapHalves(*state);
                    if (state->vfo) state->vfo = is(state->vfo, "A") ? "B" : "A";
                }
                break;
            case mainToSub:  // the sub band takes the main band's contents
                // Needs two receivers and a known band.
                if (!twoReceivers || !state->band) break;
                // On the second band, the current fields take the first band's contents kept in
                // otherBand. On the first band, otherBand (which then holds the second band) takes
                // the current contents.
                if (is(state->band, secondBand)) {
                    setVfo(*state, state->otherBand.selected);
                    state->unselected = state->otherBand.unselected;
                    state->vfo = state->otherBand.vfo;
                } else {
                    state->otherBand =
                        RadioState::OtherBand{state->selected(), state->unselected, state->vfo};
                }
                break;
            case dualWatchOff:
                state->dualWatch = false;
                break;
            case dualWatchOn:
                state->dualWatch = true;
                break;
            case selectMain:
                selectBand(*state, firstBand);
                break;
            case selectSub:
                selectBand(*state, secondBand);
                break;
            // Other selects change nothing here.
            default:
                break;
        }
    }
    if (change.subBandSelected) {
        // The radio says which band it works on: if another than the one known, the bands
        // changed places where the listener did not see it.
        const char* said = *change.subBandSelected ? secondBand : firstBand;
        // Example: with the band known as main, the radio answers D2 01, so the bands swap and the
        // band becomes sub. With no band known, only the name is set.
        if (state->band && !is(state->band, said)) swapBands(*state);
        state->band = said;
    }

    // The half the change names is copied, changed and written back.
    VfoState half = change.half == Half::Selected ? state->selected() : state->unselected;
    if (change.frequencyHz) half.frequencyHz = change.frequencyHz;
    if (change.mode) {
        half.mode = change.mode;
        half.filter = change.filter;  // a mode said without its filter leaves the filter unknown
    } else if (change.filter) {
        half.filter = change.filter;
    }
    // A data mode that is not said leaves the known one in place.
    if (change.dataMode) half.dataMode = change.dataMode;
    if (change.half == Half::Selected) {
        setVfo(*state, half);
    } else {
        state->unselected = half;
    }
    // Each of these overwrites only when the change says it.
    if (change.ptt) state->ptt = change.ptt;
    if (change.split) state->split = change.split;
    if (change.dualWatch) state->dualWatch = change.dualWatch;
    if (change.satellite) state->satellite = change.satellite;
    // The state is returned only when something in it differs from before.
    return *state != before ? &*state : nullptr;
}

const RadioState* RadioStates::find(std::uint8_t address) const {
    // Null for a radio that no change has reached yet.
    const auto state = std::find_if(known.begin(), known.end(),
                                    [&](const RadioState& s) { return s.address == address; });
    return state == known.end() ? nullptr : &*state;
}

}  // namespace civ
