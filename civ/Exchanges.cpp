#include "Exchanges.h"

#include "Codes.h"
#include "Commands.h"


namespace civ {

Exchanges::Outcome Exchanges::see(const Frame& frame, double time,
                                  std::chrono::system_clock::time_point wall) {
    if (frame.end == FrameEnd::Garbled) return {Role::Garbled};
    if (frame.end != FrameEnd::Complete) return {Role::CutOff};
    if (frame.to == everyone || frame.command == command::transceiveFrequency ||
        frame.command == command::transceiveMode) {
        return {Role::Broadcast};
    }
    const bool reply = frame.command == ok || frame.command == ng;
    const bool withSub = hasSubCommand(frame.command) && frame.dataSize > 0;
    const int sub = withSub ? frame.data[0] : -1;

    for (auto request = open.begin(); request != open.end(); ++request) {
        if (request->from != frame.to || request->to != frame.from) continue;
        if (!reply && (request->command != frame.command || request->sub != sub)) break;
        Outcome answer{Role::Answer};
        if (time >= 0 && request->time >= 0) answer.answerSeconds = time - request->time;
        open.erase(request);
        return answer;
    }
    // Data from a device to a controller, or a reply, with no request open: an answer all
    // the same, and one that nobody asked for.
    const std::size_t valueSize = frame.dataSize - (withSub ? 1 : 0);
    if (reply || (!isControllerAddress(frame.from) && isControllerAddress(frame.to) && valueSize > 0)) {
        return {Role::Unasked};
    }

    Outcome request{Role::Request};
    for (auto earlier = open.begin(); earlier != open.end(); ++earlier) {
        if (earlier->from == frame.from && earlier->to == frame.to) {
            open.erase(earlier);
            request.gaveUpOnEarlier = true;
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
        request.evicted = *victim;
        open.erase(victim);
    }
    open.push_back({frame.from, frame.to, frame.command, sub, valueSize > 0, time, wall});
    return request;
}

double Exchanges::oldestTime() const {
    for (const Request& request : open) {
        if (request.time >= 0) return request.time;  // oldest first
    }
    return -1;
}

}  // namespace civ
