#include "Exchanges.h"

#include "Codes.h"
#include "Commands.h"

#include <algorithm>

namespace civ {

Exchanges::Outcome Exchanges::see(const Frame& frame, double time) {
    if (frame.end == FrameEnd::Garbled) return {Role::Garbled};
    if (frame.end != FrameEnd::Complete) return {Role::CutOff};
    if (frame.to == everyone || frame.command == command::transceiveFrequency ||
        frame.command == command::transceiveMode) {
        return {Role::Broadcast};
    }
    const bool reply = frame.command == ok || frame.command == ng;
    const bool withSub = hasSubCommand(frame.command) && frame.dataSize > 0;
    const int sub = withSub ? frame.data[0] : -1;

    std::vector<Request>& asked = bySender[frame.to];  // what the frame's receiver asked
    for (auto request = asked.begin(); request != asked.end(); ++request) {
        if (request->to != frame.from) continue;
        if (!reply && (request->command != frame.command || request->sub != sub)) break;
        Outcome answer{Role::Answer};
        if (time >= 0 && request->time >= 0) answer.answerSeconds = time - request->time;
        asked.erase(request);
        return answer;
    }
    // Data from a device to a controller, or a reply, with no request open: an answer all
    // the same, and one that nobody asked for.
    const std::size_t valueSize = frame.dataSize - (withSub ? 1 : 0);
    if (reply || (!isControllerAddress(frame.from) && isControllerAddress(frame.to) && valueSize > 0)) {
        return {Role::Unasked};
    }

    Outcome request{Role::Request};
    std::vector<Request>& open = bySender[frame.from];
    for (auto earlier = open.begin(); earlier != open.end(); ++earlier) {
        if (earlier->to == frame.to) {
            open.erase(earlier);
            request.gaveUpOnEarlier = true;
            break;
        }
    }
    if (open.size() == maxOpenPerSender) {
        request.evicted = open.front();
        open.erase(open.begin());
    }
    open.push_back({frame.from, frame.to, frame.command, sub, valueSize > 0, time});
    return request;
}

std::vector<Request> Exchanges::waiting() const {
    std::vector<Request> all;
    for (const std::vector<Request>& open : bySender) all.insert(all.end(), open.begin(), open.end());
    sortByTime(all);
    return all;
}

double Exchanges::oldestTime() const {
    double oldest = -1;
    for (const std::vector<Request>& open : bySender) {
        for (const Request& request : open) {
            if (request.time >= 0 && (oldest < 0 || request.time < oldest)) oldest = request.time;
        }
    }
    return oldest;
}

void Exchanges::sortByTime(std::vector<Request>& requests) {
    std::stable_sort(requests.begin(), requests.end(),
                     [](const Request& a, const Request& b) { return a.time < b.time; });
}

}  // namespace civ
