#pragma once

#include "ByteTimes.h"
#include "FrameSplitter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes off the line to pcapng packets, one per event the splitter finds: a frame, a jam, a
// run of noise. Each packet carries the event's own bytes and the time of its last byte.
// A long run (of noise, of FC, of FE) goes out as it grows, in packets of pieceLimit bytes
// whose comment says that it goes on in the next packet, so that no packet is too big for
// Wireshark and memory stays bounded. Packets gather in out until the caller takes them.
class EventPackets : private civ::FrameSplitter::Sink {
public:
    struct Counts {
        std::uint64_t frames = 0;
        std::uint64_t jams = 0;
        std::uint64_t noiseRuns = 0;
        std::uint64_t bytes = 0;
    };

    // The longest piece of a run: with the longest frame body and its comment, a packet's
    // block stays within the 4096 bytes that one write puts whole into a pipe
    // (CaptureFile::wholeWrite).
    static constexpr std::size_t pieceLimit = 2048;

    // frameLimit: the frames wanted (0: no limit); what comes after the last is left out.
    EventPackets(std::uint32_t baudRate, std::uint64_t frameLimit) : times(baudRate), limit(frameLimit) {}

    // count bytes of one read at readTime (nanoseconds since 1970).
    void read(const std::uint8_t* data, std::size_t count, std::uint64_t readTime);
    // The line has been quiet: what waited for the bytes after it (a frame, to know whether
    // the jammer follows it; a run of noise or of FC, to know where it ends) is told now.
    void settle() { splitter.settle(); }
    bool holding() const { return splitter.holding(); }
    // The end of the capture: what is still open becomes its packet.
    void finish();

    // The packets made since the last take, ready to be written as they are.
    std::string& packets() { return out; }
    const Counts& counts() const { return tally; }
    bool full() const { return limit > 0 && tally.frames >= limit; }

private:
    void frame(const civ::Frame& frame) override;
    void jam(std::size_t count) override;
    void noise(const civ::Noise& noise) override;
    void piece(const civ::Piece& piece) override;
    // An event of count bytes, those already out in pieces among them.
    void emitEvent(std::size_t count, const char* comment);
    void emit(std::size_t count, std::string_view comment);

    // A read some of whose bytes still wait: a packet's time is its last byte's, known from
    // the read it came in. One a read, not one a byte.
    struct WaitingRead {
        std::uint64_t end;  // the offset in the stream just after its last byte
        ByteTimes::Read times;
    };

    ByteTimes times;
    std::uint64_t limit;
    // Frames held, to tell a garbled one as the decoder does.
    civ::FrameSplitter splitter{*this, true, pieceLimit};
    std::string waiting;             // bytes not yet in a packet, oldest first, from waitingFrom
    std::size_t waitingFrom = 0;
    std::uint64_t taken = 0;         // the offset in the stream of the oldest byte waiting
    std::vector<WaitingRead> reads;  // the reads of the bytes waiting, oldest first, from readsFrom
    std::size_t readsFrom = 0;
    std::size_t inPieces = 0;        // bytes of the next event already out in pieces
    std::string comment;             // reused for each piece's
    std::string out;
    Counts tally;
};
