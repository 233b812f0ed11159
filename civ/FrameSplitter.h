#pragma once

#include <cstddef>
#include <cstdint>

// Splits a stream of bus bytes, in pieces of any size, into what happened on the bus: frames
// (FE FE to from command data FD), jams (a run of the jammer FC, three or more) and noise
// (bytes that form no frame). Every byte is accounted for in exactly one event. Memory stays
// bounded: a frame that grows past maxBody bytes without its FD is noise, and the splitter
// looks for the next preamble. Runs (of noise, of FC, of FE) are only counted, however long;
// with a piece limit, a caller that keeps their bytes is told them in pieces as they grow.
namespace civ {

enum class FrameEnd {
    Complete,      // its FD came
    Collision,     // the jammer cut it off
    NextPreamble,  // another frame began before its FD
    EndOfInput,    // the input ended before its FD
    Garbled,       // its FD came, and the jammer right after it: a collision garbled it
};

struct Frame {
    std::uint8_t to;
    std::uint8_t from;
    std::uint8_t command;
    const std::uint8_t* data;  // the bytes after the command, sub-command included
    std::size_t dataSize;
    bool onePreamble;  // a single FE before it
    FrameEnd end;
    std::size_t busBytes;  // preamble, body and FD
};

enum class NoiseKind {
    Stray,    // bytes outside any frame
    CutOff,   // a preamble with too little after it to be a frame
    TooLong,  // a frame that never ended
};

struct Noise {
    NoiseKind kind;
    std::size_t count;
    const std::uint8_t* sample;  // the first bytes, at most sampleLimit of them
    std::size_t sampleSize;
};

// What a piece was cut from: a run whose end, and so whose event, is not known yet.
enum class Run {
    Noise,     // a run of noise of the piece's noiseKind
    Jam,       // the jammer, three or more: a jam whatever follows
    Preamble,  // FE: of the frame that follows, or of noise if none does
};

struct Piece {
    Run run;
    NoiseKind noiseKind;  // with Run::Noise
    std::size_t count;
};

class FrameSplitter {
public:
    static constexpr std::size_t maxBody = 1024;  // the longest frame a radio sends is far shorter
    static constexpr std::size_t sampleLimit = 32;

    class Sink {
    public:
        virtual void frame(const Frame& frame) = 0;
        virtual void jam(std::size_t count) = 0;  // a whole run of FC, told when it ends
        virtual void noise(const Noise& noise) = 0;
        // With a piece limit: the next count bytes, the oldest not yet told, of a run still
        // growing. The event they belong to, once told, counts them too.
        virtual void piece(const Piece&) {}

    protected:
        ~Sink() = default;
    };

    // With holdFrames, a complete frame is told only once the bytes after it show whether the
    // jammer followed it (Garbled), or when settle() says the line has gone quiet.
    // With a pieceLimit, no event waits with more than about that many of its bytes not yet
    // told: a run goes out in pieces of pieceLimit bytes (always leaving at least one byte
    // for the event itself), and a frame holds at most its piece of preamble and its body.
    explicit FrameSplitter(Sink& sink, bool holdFrames = false, std::size_t pieceLimit = 0)
        : sink(sink), holdFrames(holdFrames), pieceLimit(pieceLimit) {}
    FrameSplitter(const FrameSplitter&) = delete;  // body and held point into its own bodies
    FrameSplitter& operator=(const FrameSplitter&) = delete;

    void feed(const std::uint8_t* bytes, std::size_t size);
    // The line has gone quiet: a held frame, noise and a jam run are told now; a frame still
    // being received is kept.
    void settle();
    // The end of the input: what is still open is reported.
    void finish();
    // Something that arrived is waiting for more bytes (or settle) before it is told.
    bool holding() const { return heldSize > 0 || noiseCount > 0 || state == State::Jam; }

private:
    enum class State { Outside, Preamble, Body, Jam };

    void step(std::uint8_t byte);
    void endBody(FrameEnd end);
    void becomeNoise(std::uint8_t byte);
    void addNoise(NoiseKind kind, std::uint8_t byte);
    void flushNoise();
    void flushJam();
    void releaseHeld(bool garbled);
    void growJam();
    void tellPiece(Run run);
    // The sink is told an event: the pieces told before were its own.
    void told() { piecesTold = 0; }

    Sink& sink;
    const bool holdFrames;
    const std::size_t pieceLimit;  // 0: none
    std::size_t piecesTold = 0;    // bytes of the oldest event not yet told, told in pieces
    State state = State::Outside;
    std::size_t preambleCount = 0;  // FE bytes before the body
    // A body and a held body, in turns: holding one is a swap, not a copy.
    std::uint8_t bodies[2][maxBody];
    std::uint8_t* body = bodies[0];
    std::size_t bodySize = 0;
    std::size_t pendingJammers = 0;  // FC bytes in a body that may be the jammer
    std::size_t jamCount = 0;
    NoiseKind noiseKind = NoiseKind::Stray;
    std::size_t noiseCount = 0;
    std::uint8_t noiseSample[sampleLimit];
    std::uint8_t* held = bodies[1];  // a complete frame's body, waiting for what follows
    std::size_t heldSize = 0;     // 0: none held
    std::size_t heldPreamble = 0;
};

}  // namespace civ
