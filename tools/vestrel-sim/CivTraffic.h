#pragma once

#include <cstdint>
#include <random>
#include <string>

// A believable CI-V session between a controller (E0) and one radio, one message at a time:
// frequency and mode polls with their answers, transceive broadcasts while the VFO is tuned,
// frequency and mode sets acknowledged with OK, unknown commands refused with NG, now and
// then a collision (a frame cut off, then the jammer FC FC FC), and a long run of FE before
// the controller wakes the radio. The radio's state changes only by a set or a broadcast, so
// every answer agrees with what was last set or broadcast. The same session number always
// gives the same bytes.
class CivTraffic {
public:
    struct Message {
        std::string bytes;
        int quietMilliseconds;  // the bus is idle this long after the message
    };

    CivTraffic(std::uint32_t session, std::uint8_t radio);

    Message next();
    // The last message was a request, and the radio's answer comes next.
    bool answerDue() const { return !pendingReply.empty(); }

private:
    enum class Step { PollFrequency, PollMode, Tune, SetFrequency, SetMode, Unknown, Collision, Wake };

    std::string frequencyBytes() const;
    Step chooseStep();
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); }

    std::mt19937 random;  // its sequence is fixed by the standard: the same on every platform
    std::uint8_t radio;
    std::uint64_t hertz = 14074000;
    std::uint8_t mode = 0x01;  // USB
    std::uint8_t filter = 0x01;
    std::string pendingReply;
    int tuningSteps = 0;
    bool tuningUp = true;
    bool awake = false;
};
