#pragma once

#include "Commands.h"
#include "Exchanges.h"
#include "FrameSplitter.h"
#include "Summary.h"

#include <chrono>
#include <cstdint>
#include <string_view>

// When an event was read.
struct Stamp {
    std::chrono::system_clock::time_point wall;
};

// A frame and what the decoder made of it.
struct FrameEvent {
    const civ::Frame& frame;
    const civ::Decoded& decoded;
    civ::Role role;
    double answerMs;  // for an answer whose request's time is known; else negative
};

// One line per event, in one of the output forms. stamp is null without --time.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    virtual void frame(const Stamp* stamp, const FrameEvent& event) = 0;
    virtual void jam(const Stamp* stamp, std::size_t count) = 0;
    virtual void noise(const Stamp* stamp, const civ::Noise& noise) = 0;
    virtual void note(const Stamp* stamp, std::string_view text) = 0;
    // A request that got no answer within the time a controller waits; meaning says what it asked.
    virtual void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning) = 0;
    virtual void summary(const Summary& summary) = 0;
};

// "FC FC FC" is a jam; what a noise event is.
const char* noiseKindText(civ::NoiseKind kind);
class Output;
// 07:30:01.123 (local time), or 2026-12-16T07:30:01.123Z for programs; at most 40 bytes.
void putLocalTime(Output& out, const Stamp& stamp);
void putUtcTime(Output& out, const Stamp& stamp);
