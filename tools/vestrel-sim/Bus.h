#pragma once

#include "FrameSplitter.h"
#include "SimulatedLine.h"
#include "SimulatedRadio.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PollingController;

// A one-wire CI-V bus joining several pseudo-terminal ports and a simulated radio. Whatever a
// port writes goes onto the wire at the bus rate, 10 bits a byte, and every byte on the wire
// reaches every port that is open, its sender too unless echo is off. Bytes that two senders
// put on the wire at the same time collide as on an open-collector line: the wire carries
// their AND, and the radio answers with the jammer. A port that nobody has open loses what it
// would have received. Waits in ppoll: a quiet bus costs nothing.
class Bus : private civ::FrameSplitter::Sink {
public:
    struct Settings {
        std::uint32_t baud = 19200;
        bool echo = true;
        std::optional<unsigned long> frames;  // stop after this many frames on the wire
    };

    Bus(std::vector<std::unique_ptr<SimulatedLine>>& lines, SimulatedRadio& radio,
        PollingController* controller, Settings settings);

    // Until SIGINT or SIGTERM, or the frames counted.
    void run();

private:
    static constexpr std::size_t queueLimit = 4096;  // more waits in the port's own buffer

    struct Sender {
        std::deque<std::uint8_t> queue;  // written, not yet on the wire
        std::string outbox;              // heard, not yet handed to the port
        bool open = false;               // a program holds the port open
    };

    void send(std::size_t sender, const std::string& bytes);  // queued for the wire
    void receive(std::size_t port);
    void checkPresence(double now);
    bool anyQueued() const;
    void startSlot(double now);
    void endSlot();
    void deliverOutboxes();
    void frame(const civ::Frame& frame) override;
    void jam(std::size_t) override {}
    void noise(const civ::Noise&) override {}

    std::vector<std::unique_ptr<SimulatedLine>>& lines;
    SimulatedRadio& radio;
    PollingController* controller;
    Settings settings;
    double byteTime;
    std::vector<Sender> senders;  // the ports, then the radio, then the controller
    std::size_t radioSender, controllerSender;

    // The byte on the wire now, and who is sending it.
    bool slotActive = false;
    double slotEnd = 0;
    std::uint8_t wireByte = 0xFF;
    std::size_t slotSenders = 0;
    bool collided = false;  // senders of different bytes
    bool wireBusy = false;  // more was waiting when the last byte ended
    std::vector<bool> sending;

    civ::FrameSplitter listener{*this};  // the radio's ear on the wire
    bool garbled = false;                // a collision since the last frame ended
    bool jamDue = false;
    std::string radioReply;
    double radioDue = -1;
    double now = 0;
    double nextPresenceCheck = 0;
    unsigned long framesSeen = 0;
};
