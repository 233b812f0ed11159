#pragma once

#include "Commands.h"
#include "Exchanges.h"
#include "FrameSplitter.h"
#include "RadioState.h"
#include "Summary.h"

#include <chrono>
#include <cstdint>
#include <string_view>

// When an event came: read live (to the monitor's batches), or from a capture's times.
struct Stamp {
    std::chrono::system_clock::time_point wall;
    int resolutionMs = 0;  // 0: exact
};

// A frame and what the decoder made of it.
struct FrameEvent {
    const civ::Frame& frame;
    const civ::Decoded& decoded;
    civ::Role role;
    double answerMs;          // for an answer whose request's time is known; else negative
    int answerResolutionMs;   // 0: exact; else answerMs is a multiple of it, and that close
    // In a hub's record: the program that sent the frame or received it; else empty.
    std::string_view port = {};
    bool portSent = false;  // port sent the frame (a request); else it received it
    // For an answer: the number of the request's event. Events are numbered as they are told,
    // from 1 (the summary is none), so that this is the request's line in --json.
    std::uint64_t requestEvent = 0;
};

// One line per event, in one of the output forms. stamp is null without --time.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    virtual void frame(const Stamp* stamp, const FrameEvent& event) = 0;
    virtual void jam(const Stamp* stamp, std::size_t count) = 0;
    virtual void noise(const Stamp* stamp, const civ::Noise& noise) = 0;
    virtual void note(const Stamp* stamp, std::string_view text) = 0;
    // A request that got no answer: why says how the decoder knows ("no answer within 1 s"),
    // meaning what it asked, requestEvent the number of its event (0 when not known) and port,
    // in a hub's record, the program that sent it.
    virtual void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                            std::string_view why, std::uint64_t requestEvent, std::string_view port) = 0;
    // A radio's state changed; told right after the frame that changed it.
    virtual void radio(const Stamp* stamp, const civ::RadioState& state) = 0;
    // Whether radio is worth telling: a writer that shows nothing of it spares the decoder
    // following every radio's state.
    virtual bool showsRadios() const { return true; }
    virtual void summary(const Summary& summary) = 0;
    // What one piece of the input brought has all been told: a writer that hands events on to
    // readers elsewhere hands them on together, waking its readers once.
    virtual void pieceTold() {}
};

// What a noise event is.
const char* noiseKindText(civ::NoiseKind kind);
// How a frame stands in its exchange, as JSON and the summary name it: "request", "cut off".
std::string_view roleName(civ::Role role);
class Output;
// 07:30:01.123 (local time; 07:30:01.12 when it is known to 10 ms), or
// 2026-12-16T07:30:01.123Z for programs.
void putLocalTime(Output& out, const Stamp& stamp);
void putUtcTime(Output& out, const Stamp& stamp);
