#pragma once

#include "EventWriter.h"
#include "JsonWriter.h"
#include "Output.h"

#include <cstdio>
#include <string_view>

// The decoder's JSON Lines into a stream of the caller's (a scratch file, a stream into
// memory): the page is built on the same contract as --json, written by the same writer.
// Every event is one line; time and answer time are left to the caller, who keeps them apart.
class JsonLines : public EventWriter {
public:
    explicit JsonLines(std::FILE* stream) : output(stream), json(output) {}

    void frame(const Stamp* stamp, const FrameEvent& event) override { json.frame(stamp, event); }
    void jam(const Stamp* stamp, std::size_t count) override { json.jam(stamp, count); }
    void noise(const Stamp* stamp, const civ::Noise& noise) override { json.noise(stamp, noise); }
    void note(const Stamp* stamp, std::string_view text) override { json.note(stamp, text); }
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override {
        json.unanswered(stamp, request, meaning, why, requestEvent, port);
    }
    void radio(const Stamp* stamp, const civ::RadioState& state) override { json.radio(stamp, state); }
    void summary(const Summary& summary) override { json.summary(summary); }

    // Writes out what has gathered; false once the stream has failed.
    bool flush() {
        output.flush();
        return !output.failed();
    }
    int error() const { return output.error(); }

private:
    Output output;
    JsonWriter json;
};
