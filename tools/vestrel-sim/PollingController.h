#pragma once

#include "FrameSplitter.h"

#include <cstdint>
#include <random>
#include <string>

// A logging program on the bus (E0): wakes the radio with a run of FE, then polls its
// frequency, mode and S-meter, and now and then sets a frequency. Like a real one it asks
// one thing at a time: after each request it waits for the answer, a jam or its time-out,
// then pauses a few hundred milliseconds before the next. The same session number gives the
// same requests.
class PollingController {
public:
    // byteTime: seconds a byte takes on the wire, which the time-out allows for.
    PollingController(std::uint32_t session, std::uint8_t radio, double byteTime);

    // When the next request is due, in seconds on the bus's clock.
    double due() const { return nextDue; }
    // The next request's bytes; nothing more is due until it has left the wire.
    std::string next(double now);
    // The request's last byte has left the wire: the time-out runs from now.
    void sent(double now);
    // A frame on the wire: the radio's answer ends the wait.
    void heard(const civ::Frame& frame, double now);
    // The jammer: the request was lost, and the next one follows after the pause.
    void jammed(double now);

private:
    void answered(double now);

    std::mt19937 random;
    std::uint8_t radio;
    double timeout;
    double nextDue = 0.2;
    double pause = 0;  // between an answer and the next request
    bool waiting = false;
    bool awake = false;
};
