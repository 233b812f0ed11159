#pragma once

#include "FrameSplitter.h"
#include "WaitTimes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the hub does with every byte, without a port in sight: fed what each port read and
// the time, it says what goes to the radio and to which program. Programs are numbered from 0.
//
// - Only whole frames go on: a program's wake-up run of FE goes before its frame; stray bytes
//   and frames cut short go nowhere.
// - One exchange at a time: a request goes to the radio when no answer is awaited. The others
//   wait, taken in turn across programs, each program's own in its order, at most queueLimit
//   of them a program.
// - The answer to the request awaited (from its addressee to its sender, with the same
//   command and sub-command, or OK/NG) goes to the programs that asked it alone. No answer
//   within answerWait of the request having left the wire: the next request goes, and an
//   answer that comes later goes to nobody.
// - A read that is waiting or awaited already is not asked again: each asker gets the answer.
// - A frame to everyone or to a controller address goes to the radio at once.
// - What else the radio says goes to every program; an echo of a frame goes to those whose
//   frame it was, even one that comes after its request's wait has ended.
// - On a port that echoes (a shared wire), a frame goes only once the wire has been quiet for
//   three byte times; one that collides (the echo garbled, the jammer) goes again after a
//   short random wait, at most three times. A port that does not echo (USB) takes it at once.
class HubRouter {
public:
    static constexpr int radio = -1;  // the port of what the radio's port said

    // What became of what came in.
    enum class Note {
        Request,     // from a program: waits its turn at the radio
        Passed,      // from a program, needing no answer: on to the radio at once
        Joined,      // a read already waiting or awaited: its program gets that answer too
        Dropped,     // its program already had queueLimit frames waiting
        Stray,       // from a program, bytes that are no frame: nowhere
        HalfFrame,   // from a program, a frame cut short: nowhere
        Answer,      // from the radio, to the programs that asked
        Echo,        // from the radio's port, a frame sent: to the programs whose frame it was
        Late,        // from the radio, an answer after its wait had ended: to nobody
        Unasked,     // from the radio, to every program
        RadioNoise,  // from the radio's port, bytes that are no whole frame: nowhere
    };

    struct Counts {
        std::uint64_t requests = 0;  // frames that wanted an answer, joined ones too
        std::uint64_t answers = 0;   // answers handed over, NG among them
        std::uint64_t ng = 0;
        std::uint64_t noAnswer = 0;  // requests whose wait ended without an answer
        std::uint64_t dropped = 0;   // frames past the queue limit
        std::uint64_t strayBytes = 0;
        WaitTimes waits;             // from a request's arrival to its going to the radio
    };

    struct Settings {
        double answerWait = 0.5;  // seconds
        std::size_t queueLimit = 32;
        double byteTime = 0;  // seconds a byte takes on the radio's wire; 0: never wait for quiet
    };

    class Sink {
    public:
        // sender: the program whose frame it is.
        virtual void toRadio(std::string_view frame, std::size_t sender) = 0;
        virtual void toProgram(std::size_t program, std::string_view frame) = 0;
        // Everything that came in, as whole events (a frame, a run of stray bytes: at most
        // its first civ::FrameSplitter::sampleLimit bytes), with what became of it.
        virtual void heard(int port, std::string_view bytes, Note note) = 0;

    protected:
        ~Sink() = default;
    };

    HubRouter(std::size_t programs, Sink& sink, Settings settings);
    ~HubRouter();
    HubRouter(const HubRouter&) = delete;
    HubRouter& operator=(const HubRouter&) = delete;

    // Times are seconds on a steady clock, never going back.
    void fromProgram(std::size_t program, const std::uint8_t* data, std::size_t size, double now);
    void fromRadio(const std::uint8_t* data, std::size_t size, double now);
    // The program closed its port: what it had written and what it waits for go nowhere.
    void programGone(std::size_t program, double now);
    // The radio's port opened again: what it had begun to say before is forgotten.
    void radioBack();
    // Ends the wait of an answer whose time is up.
    void tick(double now);
    // When tick() has something to do; negative when nothing waits for time.
    double deadline() const;

    const Counts& counts(std::size_t program) const;
    static constexpr int maxTries = 3;  // a frame that collides is sent again at most this often
    bool radioEchoes() const { return echoes; }
    bool awaiting() const { return inFlight.has_value(); }

private:
    struct Asker {
        std::size_t program;
        double arrived;
    };
    // A request, or a frame needing no answer whose echo may come back.
    struct Entry {
        std::string frame;  // as it goes to the radio, with its wake-up run
        std::string body;   // from the addressee to FD: what an echo and a second asker match
        std::uint8_t to = 0, from = 0, command = 0;
        int sub = -1;
        bool read = false;
        bool echoed = false;
        int tries = 0;  // times sent again after a collision
        std::size_t writer = 0;  // the program that wrote it
        std::uint64_t serial = 0;  // tells it among the frames held for a quiet wire
        double sent = -1;  // when it had left the wire, its waits begin; negative: not yet
        std::vector<Asker> askers;  // the first is the program that wrote it
    };
    class Port;

    void programFrame(std::size_t program, const civ::Frame& frame, std::string bytes);
    void radioFrame(const civ::Frame& frame, std::string bytes);
    bool join(std::size_t program, const std::string& body);
    void sendNext(double now);
    bool answers(const Entry& request, const civ::Frame& frame) const;
    // Onto the radio's wire once it is quiet, and no sooner than notBefore.
    void transmit(const Entry& entry, double notBefore);
    void leftTheWire(std::uint64_t serial, double at);
    void sendHeld();
    double readyAt(double notBefore) const;
    void radioGarbled();

    struct Held {
        std::string frame;
        std::size_t sender;
        std::uint64_t serial;
        double notBefore;
    };

    Sink& sink;
    Settings settings;
    std::vector<std::unique_ptr<Port>> programs;
    std::unique_ptr<Port> radioPort;
    std::optional<Entry> inFlight;
    std::deque<Entry> echoesDue;     // sent, their echo not yet back, oldest first
    std::deque<Entry> ended;         // awaited without an answer, latest last
    std::size_t turn = 0;            // the program served last
    double now = 0;
    bool echoes = false;
    std::deque<Held> held;       // waiting for a quiet wire
    double lastRadioByte = -1;   // when the radio's port last gave bytes
    double wireFreeAt = -1;      // when our own last frame has left the wire
    std::uint32_t random = 1;    // for the waits after a collision
    std::uint64_t serials = 0;
};
