#include "PollingController.h"

#include "Bcd.h"
#include "Codes.h"
#include "Commands.h"

PollingController::PollingController(std::uint32_t session, std::uint8_t radioAddress)
    : random(session), radio(radioAddress) {}

std::string PollingController::next(double now) {
    nextDue = now + 0.2 + static_cast<double>(random() % 300) / 1000;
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
