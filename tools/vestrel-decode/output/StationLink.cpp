#include "StationLink.h"

std::string_view StationLink::line() {
    std::string_view text = memory.pending();
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

void StationLink::told() {
    event(line());
    memory.discard();
}

void StationLink::frame(const Stamp* stamp, const FrameEvent& event) {
    json.frame(stamp, event);
    if (event.role != civ::Role::CutOff && event.role != civ::Role::Garbled) heard(event.frame.from);
    told();
}

void StationLink::jam(const Stamp* stamp, std::size_t count) {
    json.jam(stamp, count);
    told();
}

void StationLink::noise(const Stamp* stamp, const civ::Noise& noise) {
    json.noise(stamp, noise);
    told();
}

void StationLink::note(const Stamp* stamp, std::string_view text) {
    json.note(stamp, text);
    told();
}

void StationLink::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                             std::string_view why, std::uint64_t requestEvent, std::string_view port) {
    json.unanswered(stamp, request, meaning, why, requestEvent, port);
    told();
}

void StationLink::radio(const Stamp* stamp, const civ::RadioState& state) {
    json.radio(stamp, state);
    const std::string_view text = line();
    radio(state, text);
    event(text);
    memory.discard();
}

void StationLink::summary(const Summary& summary) {
    json.summary(summary);
    told();
}
