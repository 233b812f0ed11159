#pragma once

#include "EventWriter.h"
#include "Exchanges.h"
#include "FrameSplitter.h"
#include "ListingReader.h"
#include "Summary.h"

#include <optional>
#include <string>

// The decoder's road: listing text (or raw bytes) to bus bytes, bytes to frames, frames to
// meanings, each event handed to the writer as it completes, and all of it counted.
class Decoder : private civ::ListingReader::Sink, private civ::FrameSplitter::Sink {
public:
    struct Settings {
        bool binary = false;   // raw bytes, not a listing
        bool stamped = false;  // events carry the time they were read
        bool timed = false;    // requests wait a second for their answer (live input)
    };
    static constexpr double answerWait = 1.0;  // seconds

    Decoder(EventWriter& writer, Settings settings);

    // Input from a new source (a file, standard input): its name for reports.
    void startSource(const std::string& name);
    // A piece of the input, read at steadyNow (seconds) and wall.
    void input(const char* data, std::size_t size, double steadyNow, const Stamp& wall);
    void endSource();
    // Live input: reports the requests whose second has passed.
    void expire(double steadyNow, const Stamp& wall);
    // When the oldest open request's second ends; negative when none is open.
    double nextDeadline() const;
    // The end of all input: what is still open, and the summary.
    void finish();

    const Summary& summary() const { return counts; }

private:
    void bytes(const std::uint8_t* data, std::size_t size) override;
    void note(std::string_view line) override;
    void badToken(const civ::ListingError& error) override;
    void frame(const civ::Frame& frame) override;
    void jam(std::size_t count) override;
    void noise(const civ::Noise& noise) override;

    const Stamp* stamp() const { return settings.stamped ? &wall : nullptr; }

    EventWriter& writer;
    Settings settings;
    civ::FrameSplitter splitter{*this};
    std::optional<civ::ListingReader> reader;
    civ::Exchanges exchanges;
    civ::Decoded decoded;
    Summary counts;
    std::string sourceName;
    double steadyNow = -1;
    Stamp wall{};
};

// What a request asked, in words: "read operating frequency".
std::string requestMeaning(const civ::Request& request);
