#include "Exchanges.h"

#include "Codes.h"
#include "Commands.h"


namespace civ {

// One outcome, returned from every place: it is built where the caller takes it, field by
// field, and never copied (a copy read back right after its small stores stalls).
Exchanges::Outcome Exchanges::see(const Frame& frame, double time,
                                  std::chrono::system_clock::time_point wall) {
    Outcome outcome{Role::Request};
    if (frame.end == FrameEnd::Garbled) {
        outcome.role = Role::Garbled;
        return outcome;
    }
    if (frame.end != FrameEnd::Complete) {
        outcome.role = Role::CutOff;
        return outcome;
    }
    if (frame.to == everyone || frame.command == command::transceiveFrequency ||
        frame.command == command::transceiveMode) {
        outcome.role = Role::Broadcast;
        return outcome;
    }
    const bool reply = frame.command == ok || frame.command == ng;
    const bool withSub = hasSubCommand(frame.command) && frame.dataSize > 0;
    const int sub = withSub ? frame.data[0] : -1;

    for (auto request = open.begin(); request != open.end(); ++request) {
        if (request->from != frame.to || request->to != frame.from) continue;
        if (!reply && (request->command != frame.command || request->sub != sub)) break;
        outcome.role = Role::Answer;
        if (time >= 0 && request->time >= 0) outcome.answerSeconds = time - request->time;
        open.erase(request);
        return outcome;
    }
    // A device's frame to a controller, or a reply, with no request open: an answer all the
    // same, and one that nobody asked for. A radio never asks a controller anything, with
    // data or without.
    const std::size_t valueSize = frame.dataSize - (withSub ? 1 : 0);
    if (reply || (!isControllerAddress(frame.from) && isControllerAddress(frame.to))) {
        outcome.role = Role::Unasked;
        return outcome;
    }

    for (auto earlier = open.begin(); earlier != open.end(); ++earlier) {
        if (earlier->from == frame.from && earlier->to == frame.to) {
            open.erase(earlier);
            outcome.gaveUpOnEarlier = true;
            break;
        }
    }
    if (open.size() == maxOpen) {
        auto victim = open.begin();  // the oldest of all, unless the sender has one of its own
        for (auto own = open.begin(); own != open.end(); ++own) {
            if (own->from == frame.from) {
                victim = own;
                break;
            }
        }
        outcome.evicted = *victim;
        open.erase(victim);
    }
    Request& request = open.emplace_back();  // its fields stored where it stays
    request.from = frame.from;
    request.to = frame.to;
    request.command = frame.command;
    request.sub = sub;
    request.withValue = valueSize > 0;
    request.time = time;
    request.wall = wall;
    return outcome;
}

double Exchanges::oldestTime() const {
    for (const Request& request : open) {
        if (request.time >= 0) return request.time;  // oldest first
    }
    return -1;
}

}  // namespace civ
