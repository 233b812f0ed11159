#pragma once

#include "FrameSplitter.h"

#include <array>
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

struct Request {
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t command;
    int sub;      // -1 when the command has none
    bool withValue;  // a set, not a read
    double time;  // seconds on a steady clock; negative when not known
};

class Exchanges {
public:
    // Requests still waiting from one sender; a sender with more has given up on its oldest.
    static constexpr std::size_t maxOpenPerSender = 64;

    struct Outcome {
        Role role;
        double answerSeconds = -1;     // for an answer, when both times are known
        bool gaveUpOnEarlier = false;  // a request that replaced one still unanswered
        std::optional<Request> evicted = std::nullopt;  // the sender's oldest, pushed out by this one
    };

    Outcome see(const Frame& frame, double time);

    // Forgets the requests older than limit seconds at now, handing each to unanswered,
    // oldest first.
    template <class Handler>
    void expire(double now, double limit, Handler&& unanswered) {
        if (oldestTime() < 0 || now - oldestTime() < limit) return;
        std::vector<Request> expired;
        for (std::vector<Request>& open : bySender) {
            for (std::size_t i = 0; i < open.size();) {
                if (open[i].time >= 0 && now - open[i].time >= limit) {
                    expired.push_back(open[i]);
                    open.erase(open.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
        }
        sortByTime(expired);
        for (const Request& request : expired) unanswered(request);
    }

    // The requests still open, oldest first.
    std::vector<Request> waiting() const;
    // When the oldest open request with a known time was made; negative when none is open.
    double oldestTime() const;

private:
    static void sortByTime(std::vector<Request>& requests);

    std::array<std::vector<Request>, 256> bySender;  // each oldest first
};

}  // namespace civ
