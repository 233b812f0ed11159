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
class StopSignals;

// A one-wire CI-V bus joining several pseudo-terminal ports and a simulated radio. Whatever a
// port writes goes onto the wire at the bus rate, 10 bits a byte, and every byte on the wire
// reaches every port that is open, its sender too unless echo is off. Bytes that two senders
// put on the wire at the same time collide as on an open-collector line: the wire carries
// their AND, and the radio answers with the jammer. A port that nobody has open loses what it
// would have received. The radio listens before it talks. Waits in ppoll: a quiet bus costs
// nothing.
//
// What the wire will carry is known from the queues until someone who was not sending writes,
// so the bus reckons the next byte times ahead, at most batchTime of them, and wakes once for
// them all: each port gets the batch's bytes together, none before its time on the wire. A
// write from a port that was not sending takes back the byte times that have not begun, so
// that its first byte meets the others' in the byte time it would have met them in.
class Bus : private civ::FrameSplitter::Sink {
public:
    struct Settings {
        std::uint32_t baud = 19200;
        bool echo = true;
        std::optional<unsigned long> frames;  // end after this many frames on the wire
    };

    Bus(std::vector<std::unique_ptr<SimulatedLine>>& lines, SimulatedRadio& radio,
        PollingController* controller, Settings settings, const StopSignals& stop);

    // Until a stop signal, or the frames counted and the wire quiet again.
    void run();

private:
    static constexpr std::size_t queueLimit = 4096;  // more waits in the port's own buffer
    static constexpr double batchTime = 0.001;       // a batch: the byte times that begin within this

    struct Sender {
        std::deque<std::uint8_t> queue;  // written, not yet on the wire
        std::size_t reckoned = 0;        // its bytes in the byte times reckoned, not yet ended
        std::string outbox;              // heard, not yet handed to the port
        bool open = false;               // a program holds the port open
        bool full = false;               // not read until the wire has taken some of the queue
    };
    // A byte time on the wire, reckoned ahead of its end.
    struct Slot {
        double begin, end;
        std::uint8_t byte;        // what the wire carries: the AND of its senders' bytes
        bool collided;            // senders of different bytes
        bool radioCut;            // the radio among them: it stops, and nothing is reckoned after
        std::size_t senderCount;  // its entries in `slotSenders`
    };
    struct SlotSender {
        std::size_t sender;
        std::uint8_t byte;  // given back to its queue if the slot is taken back
    };
    struct RadioFrame {
        std::string bytes;
        bool broadcast;  // to everyone: waits for a longer quiet than an answer
        double notBefore;
    };

    void send(std::size_t sender, const std::string& bytes);  // queued for the wire
    void take(std::size_t port, const std::uint8_t* bytes, std::size_t count);  // a port wrote
    void receive(std::size_t port);
    void portChanged(std::size_t port);
    bool anyQueued() const;
    bool done(std::size_t sender) const {  // its last byte has left the wire
        return senders[sender].queue.empty() && senders[sender].reckoned == 0;
    }
    bool wireIdle() const { return slots.empty() && !anyQueued(); }
    bool quietEnough(double quiet) const;
    double radioStartTime() const;  // when the radio may next begin a frame
    void radioTalks();
    void reckon();
    void takeBackUnbegun();
    void endDueSlots();
    void endSlot();
    void deliverOutboxes();
    bool finished() const;
    void waitForReaders(double seconds);
    void frame(const civ::Frame& frame) override;
    void jam(std::size_t) override;
    void noise(const civ::Noise&) override {}

    std::vector<std::unique_ptr<SimulatedLine>>& lines;
    SimulatedRadio& radio;
    PollingController* controller;
    Settings settings;
    const StopSignals& stop;
    double byteTime;
    double answerQuiet;     // the wire quiet this long before the radio answers or jams
    double broadcastQuiet;  // and this long before a transceive broadcast
    std::vector<Sender> senders;  // the ports, then the radio, then the controller
    std::size_t radioSender, controllerSender;

    // The wire ahead: byte times reckoned and not yet ended, and who sends in each.
    std::deque<Slot> slots;
    std::deque<SlotSender> slotSenders;  // slot by slot
    double slotEnd = -1e9;  // the end of the last byte time ended: when the wire went quiet
    double batchEnd = -1e9;  // the byte times reckoned in this batch begin before this
    bool wireBusy = false;  // more was waiting when the last byte ended
    std::vector<bool> sending;  // the senders of the byte time that ends

    civ::FrameSplitter listener{*this};  // the radio's ear on the wire
    unsigned long heardBytes = 0;        // bytes fed to the listener
    unsigned long lastCollision = 0;     // the number of the last collided byte heard, 0 none
    bool jamDue = false;
    std::deque<RadioFrame> radioPending;   // to send, answers before broadcasts
    std::optional<RadioFrame> radioOnWire;  // sent again if it collides
    double now = 0;
    unsigned long framesSeen = 0;
    bool ending = false;  // the frames counted: the controller is silent, the wire runs down
};
