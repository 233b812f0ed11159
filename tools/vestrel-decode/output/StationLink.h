#pragma once

#include "EventOutput.h"
#include "JsonWriter.h"
#include "Output.h"
#include "RadioState.h"
#include "Summary.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A setting of a station link that cannot work (an address that is not one, a password file
// that cannot be read): said before anything is decoded.
class StationError : public OutputError {
public:
    using OutputError::OutputError;
};

// Somewhere outside the decoder that is told the radios' state and the events as they come,
// each as --json writes it: a broker, a contest logger's UDP port. An output like any other,
// driven from the decoder's one wait loop.
class StationLink : public EventOutput {
public:
    // Every event as --json writes it: one object, without its line end.
    virtual void event(std::string_view json) = 0;
    // A whole frame came from address (a radio that still talks is still there).
    virtual void heard(std::uint8_t address) { (void)address; }
    // A radio's state changed; json is its radio event.
    virtual void radio(const civ::RadioState& state, std::string_view json) = 0;

    void serve(double now, const std::vector<Wait>& ready, const Summary& summary) override = 0;
    double nextDeadline() const override = 0;
    void finish(const Summary& summary) override = 0;
    const std::string& fatal() const override = 0;
    bool timesLive() const override { return true; }

    // The decoder's events, made the JSON that the link is told.
    void frame(const Stamp* stamp, const FrameEvent& event) override;
    void jam(const Stamp* stamp, std::size_t count) override;
    void noise(const Stamp* stamp, const civ::Noise& noise) override;
    void note(const Stamp* stamp, std::string_view text) override;
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override;
    void radio(const Stamp* stamp, const civ::RadioState& state) override;
    void summary(const Summary& summary) override;

private:
    std::string_view line();  // the JSON of the event just written, without its line end
    void told();

    Output memory{nullptr};
    JsonWriter json{memory};
};
