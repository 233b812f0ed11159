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
    // Every byte waits with its time before the splitter sees it: the events it finds during
    // this feed take their bytes from the front.
    times.read(count, readTime);
    for (std::size_t i = 0; i < count; ++i) waiting.push_back({data[i], times.of(i)});
    tally.bytes += count;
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
    if (count == 0 || count > waiting.size()) {
        throw std::logic_error("the splitter told of bytes that never came");
    }
    packetBytes.clear();
    for (std::size_t i = 0; i < count; ++i) packetBytes.push_back(static_cast<char>(waiting[i].value));
    const std::uint64_t time = waiting[count - 1].time;
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(count));
    pcapng::appendPacket(out, time, reinterpret_cast<const std::uint8_t*>(packetBytes.data()),
                         packetBytes.size(), comment);
}
