#pragma once

#include "FrameSplitter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Pairs requests with their answers as a CI-V controller does: one request at a time from
// each controller to each device, answered by the same command (and sub-command) with its
// data, or by OK or NG. A controller that asks again before its answer has given up on the
// earlier request. An answer that matches no open request is one that nobody asked for.
namespace civ {

enum class Role {
    Request,    // expects an answer
    Answer,     // to an open request
    Broadcast,  // to everyone, or a transceive message: answered by nobody
    Unasked,    // looks like an answer, but nobody asked for it
    CutOff,     // neither: it never ended
    Garbled,    // neither: a collision garbled it, and the jammer said so
};

// A whole frame that shows its sender talking, and the address it went to: one that ended,
// and no answer that nobody asked for. Garbled bytes can look like any address; until such a
// frame shows an address, it is no radio.
inline bool showsTalking(const Frame& frame, Role role) {
    return frame.end == FrameEnd::Complete && role != Role::Unasked;
}

struct Request {
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t command;
    int sub;      // -1 when the command has none
    bool withValue;  // a set, not a read
    double time;  // seconds on a steady clock; negative when not known
    std::chrono::system_clock::time_point wall;  // the same moment as it is shown
};

class Exchanges {
public:
    // Requests still waiting, over all pairs. When there are more, the new request's sender
    // has given up on its own oldest; a sender with none open pushes out the oldest of all.
    static constexpr std::size_t maxOpen = 64;

    struct Outcome {
        Role role;
        double answerSeconds = -1;     // for an answer, when both times are known
        bool gaveUpOnEarlier = false;  // a request that replaced one still unanswered
        std::optional<Request> evicted = std::nullopt;  // pushed out by this one
    };

    // time and wall: when the frame came, as Request keeps them.
    Outcome see(const Frame& frame, double time, std::chrono::system_clock::time_point wall = {});

    // Forgets the requests older than limit seconds at now, handing each to unanswered,
    // oldest first.
    template <class Handler>
    void expire(double now, double limit, Handler&& unanswered) {
        for (std::size_t i = 0; i < open.size();) {
            if (open[i].time >= 0 && now >= open[i].time + limit) {  // as a deadline of time + limit
                const Request request = open[i];
                open.erase(open.begin() + static_cast<long>(i));
                unanswered(request);
            } else {
                ++i;
            }
        }
    }

    // The requests still open, oldest first.
    const std::vector<Request>& waiting() const { return open; }
    // When the oldest open request with a known time was made; negative when none is open.
    double oldestTime() const;

private:
    std::vector<Request> open;  // oldest first
};

}  // namespace civ
