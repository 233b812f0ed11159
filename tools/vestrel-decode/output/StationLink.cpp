#include "StationLink.h"

#include <chrono>
#include <cmath>

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Station::Station(EventWriter* shown) : shown(shown) {}

std::string_view Station::line() {
    std::string_view text = memory.pending();
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

void Station::told() {
    const std::string_view text = line();
    for (const auto& link : links) link->event(text);
    memory.discard();
}

void Station::frame(const Stamp* stamp, const FrameEvent& event) {
    if (shown) shown->frame(stamp, event);
    json.frame(stamp, event);
    if (event.role != civ::Role::CutOff && event.role != civ::Role::Garbled) {
        for (const auto& link : links) link->heard(event.frame.from);
    }
    told();
}

void Station::jam(const Stamp* stamp, std::size_t count) {
    if (shown) shown->jam(stamp, count);
    json.jam(stamp, count);
    told();
}

void Station::noise(const Stamp* stamp, const civ::Noise& noise) {
    if (shown) shown->noise(stamp, noise);
    json.noise(stamp, noise);
    told();
}

void Station::note(const Stamp* stamp, std::string_view text) {
    if (shown) shown->note(stamp, text);
    json.note(stamp, text);
    told();
}

void Station::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                         std::string_view why) {
    if (shown) shown->unanswered(stamp, request, meaning, why);
    json.unanswered(stamp, request, meaning, why);
    told();
}

void Station::radio(const Stamp* stamp, const civ::RadioState& state) {
    if (shown) shown->radio(stamp, state);
    json.radio(stamp, state);
    const std::string_view text = line();
    for (const auto& link : links) {
        link->radio(state, text);
        link->event(text);
    }
    memory.discard();
}

void Station::summary(const Summary& summary) {
    if (shown) shown->summary(summary);
    json.summary(summary);
    told();
}

std::vector<Wait>& Station::waits() {
    watched.clear();
    for (const auto& link : links) link->waits(watched);
    return watched;
}

int Station::timeoutMs(double now) const {
    double next = -1;
    for (const auto& link : links) {
        const double deadline = link->nextDeadline();
        if (deadline >= 0 && (next < 0 || deadline < next)) next = deadline;
    }
    if (next < 0) return -1;
    const double wait = std::ceil((next - now) * 1000);
    return wait < 0 ? 0 : wait > 3600000 ? 3600000 : static_cast<int>(wait);
}

void Station::serve(double now, const Summary& summary) {
    for (const auto& link : links) link->serve(now, watched, summary);
    for (Wait& wait : watched) wait.ready = 0;
}

void Station::finish(const Summary& summary) {
    for (const auto& link : links) link->finish(summary);
}

std::string Station::fatal() const {
    for (const auto& link : links) {
        if (!link->fatal().empty()) return link->fatal();
    }
    return {};
}
