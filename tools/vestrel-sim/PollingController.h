#pragma once

#include <cstdint>
#include <random>
#include <string>

// A logging program on the bus (E0): wakes the radio with a run of FE, then polls its
// frequency, mode and S-meter, and now and then sets a frequency, a request every few hundred
// milliseconds. The same session number gives the same requests.
class PollingController {
public:
    PollingController(std::uint32_t session, std::uint8_t radio);

    // When the next request is due, in seconds on the bus's clock.
    double due() const { return nextDue; }
    // The next request's bytes; schedules the one after.
    std::string next(double now);

private:
    std::mt19937 random;
    std::uint8_t radio;
    double nextDue = 0.2;
    bool awake = false;
};
