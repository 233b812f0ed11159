#include "Tee.h"

#include <chrono>
#include <exception>

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Tee::frame(const Stamp* stamp, const FrameEvent& event) {
    for (const auto& output : outputs) output->frame(stamp, event);
}

void Tee::jam(const Stamp* stamp, std::size_t count) {
    for (const auto& output : outputs) output->jam(stamp, count);
}

void Tee::noise(const Stamp* stamp, const civ::Noise& noise) {
    for (const auto& output : outputs) output->noise(stamp, noise);
}

void Tee::note(const Stamp* stamp, std::string_view text) {
    for (const auto& output : outputs) output->note(stamp, text);
}

void Tee::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                     std::string_view why, std::uint64_t requestEvent, std::string_view port) {
    for (const auto& output : outputs) output->unanswered(stamp, request, meaning, why, requestEvent, port);
}

// Only outputs that show radios are told them; the decoder follows them if any does.
void Tee::radio(const Stamp* stamp, const civ::RadioState& state) {
    for (const auto& output : outputs) {
        if (output->showsRadios()) output->radio(stamp, state);
    }
}

bool Tee::showsRadios() const {
    for (const auto& output : outputs) {
        if (output->showsRadios()) return true;
    }
    return false;
}

void Tee::summary(const Summary& summary) {
    for (const auto& output : outputs) {
        if (summed || output->picture()) output->summary(summary);
    }
}

void Tee::pieceTold() {
    for (const auto& output : outputs) output->pieceTold();
}

void Tee::waits(std::vector<Wait>& list) {
    for (const auto& output : outputs) output->waits(list);
}

void Tee::serve(double now, const std::vector<Wait>& ready, const Summary& summary) {
    for (const auto& output : outputs) output->serve(now, ready, summary);
}

double Tee::nextDeadline() const {
    double next = -1;
    for (const auto& output : outputs) {
        const double deadline = output->nextDeadline();
        if (deadline >= 0 && (next < 0 || deadline < next)) next = deadline;
    }
    return next;
}

bool Tee::linger() {
    bool any = false;
    for (const auto& output : outputs) any = output->linger() || any;  // each says so itself
    return any;
}

void Tee::finish(const Summary& summary) {
    std::exception_ptr failed;
    for (const auto& output : outputs) {
        try {
            output->finish(summary);
        } catch (const OutputError&) {
            if (!failed) failed = std::current_exception();  // the others still finish
        }
    }
    if (failed) std::rethrow_exception(failed);
}

const std::string& Tee::fatal() const {
    for (const auto& output : outputs) {
        if (!output->fatal().empty()) return output->fatal();
    }
    return EventOutput::fatal();
}

bool Tee::timesLive() const {
    for (const auto& output : outputs) {
        if (output->timesLive()) return true;
    }
    return false;
}

bool Tee::picture() const {
    for (const auto& output : outputs) {
        if (output->picture()) return true;
    }
    return false;
}
