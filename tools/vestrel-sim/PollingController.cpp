#include "PollingController.h"

#include "Bcd.h"
#include "Codes.h"
#include "Commands.h"

#include <limits>

namespace {
constexpr double never = std::numeric_limits<double>::infinity();
}

// hamlib waits a second for an answer; at slow rates the answer itself takes longer than
// that to come, so the time of a long answer is added.
PollingController::PollingController(std::uint32_t session, std::uint8_t radioAddress, double byteTime)
    : random(session), radio(radioAddress), timeout(1.0 + 30 * byteTime) {}

std::string PollingController::next(double) {
    nextDue = never;
    waiting = true;
    pause = 0.2 + static_cast<double>(random() % 300) / 1000;
    namespace command = civ::command;
    std::string request;
    if (!awake) {
        awake = true;
        request.assign(25, static_cast<char>(civ::preamble));  // the wake-up run
    }
    const std::uint32_t roll = random() % 10;
    std::string body;
    if (roll < 4) {
        body = {char(command::readFrequency)};
    } else if (roll < 7) {
        body = {char(command::readMode)};
    } else if (roll < 9) {
        body = {char(command::meter), 0x02};
    } else {
        const std::uint64_t hertz = 14000000 + (random() % 3500) * 100;
        body = char(command::setFrequency) + civ::encodeFrequency(hertz);
    }
    return request + civ::encodeFrame(radio, civ::controller, body);
}

void PollingController::sent(double now) {
    if (waiting && nextDue == never) nextDue = now + timeout;  // asks again when it runs out
}

void PollingController::heard(const civ::Frame& frame, double now) {
    if (frame.end == civ::FrameEnd::Complete && frame.from == radio && frame.to == civ::controller) answered(now);
}

void PollingController::jammed(double now) { answered(now); }

void PollingController::answered(double now) {
    if (!waiting) return;
    waiting = false;
    nextDue = now + pause;
}
