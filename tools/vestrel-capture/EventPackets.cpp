#include "EventPackets.h"

#include "EventWriter.h"
#include "Pcapng.h"
#include "PcapngFormat.h"

#include <stdexcept>

namespace {

// How a frame without its FD ended, or that the jammer followed it, as the decoder words it:
// the packet's bytes alone cannot say.
const char* cutOffComment(civ::FrameEnd end) {
    switch (end) {
        case civ::FrameEnd::Complete: return "";
        case civ::FrameEnd::Collision: return "cut off by a collision";
        case civ::FrameEnd::NextPreamble: return "cut off by the next preamble";
        case civ::FrameEnd::EndOfInput: return "cut off by the end of the input";
        case civ::FrameEnd::Garbled: return "garbled by a collision (the jammer followed it)";
    }
    return "";
}

}  // namespace

void EventPackets::read(const std::uint8_t* data, std::size_t count, std::uint64_t readTime) {
    // The bytes wait before the splitter sees them: the events it finds during this feed
    // take their bytes from the front.
    const ByteTimes::Read& read = times.read(count, readTime);
    if (count == 0) return;
    waiting.append(reinterpret_cast<const char*>(data), count);
    tally.bytes += count;
    reads.push_back({tally.bytes, read});
    splitter.feed(data, count);
}

void EventPackets::finish() { splitter.finish(); }

void EventPackets::frame(const civ::Frame& frame) {
    if (full()) return;
    ++tally.frames;
    emitEvent(frame.busBytes, cutOffComment(frame.end));
}

void EventPackets::jam(std::size_t count) {
    if (full()) return;
    ++tally.jams;
    emitEvent(count, "");
}

void EventPackets::noise(const civ::Noise& noise) {
    if (full()) return;
    ++tally.noiseRuns;
    // The kind, as the decoder words it: a run may begin with a preamble whatever its kind.
    emitEvent(noise.count, noiseKindText(noise.kind));
}

void EventPackets::piece(const civ::Piece& piece) {
    if (full()) return;
    switch (piece.run) {
        case civ::Run::Noise: comment = noiseKindText(piece.noiseKind); break;
        case civ::Run::Jam: comment = "jam"; break;
        case civ::Run::Preamble: comment = "preamble"; break;
    }
    comment += ", ";
    comment += civ::pcapng::continuedComment;
    emit(piece.count, comment);
    inPieces += piece.count;
}

void EventPackets::emitEvent(std::size_t count, const char* comment) {
    if (count <= inPieces) throw std::logic_error("the splitter told of an event without bytes of its own");
    const std::size_t rest = count - inPieces;
    inPieces = 0;
    emit(rest, comment);
}

// The splitter accounts for every byte once and in order, so an event is the oldest count
// bytes still waiting.
void EventPackets::emit(std::size_t count, std::string_view comment) {
    if (count == 0 || count > waiting.size() - waitingFrom) {
        throw std::logic_error("the splitter told of bytes that never came");
    }
    const std::uint64_t last = taken + count - 1;
    while (reads[readsFrom].end <= last) ++readsFrom;
    const WaitingRead& read = reads[readsFrom];
    const std::uint64_t time = read.times.of(static_cast<std::size_t>(last - (read.end - read.times.size())));
    pcapng::appendPacket(out, time, reinterpret_cast<const std::uint8_t*>(waiting.data() + waitingFrom), count,
                         comment);
    taken += count;
    if (read.end == taken) ++readsFrom;
    waitingFrom += count;
    // What is taken goes now and then, so that what waits stays small and in the same place.
    if (waitingFrom == waiting.size() || waitingFrom >= pieceLimit) {
        waiting.erase(0, waitingFrom);
        waitingFrom = 0;
    }
    if (readsFrom == reads.size() || readsFrom >= 64) {
        reads.erase(reads.begin(), reads.begin() + static_cast<long>(readsFrom));
        readsFrom = 0;
    }
}
