#pragma once

#include "EventWriter.h"
#include "Exchanges.h"
#include "FrameSplitter.h"
#include "ListingReader.h"
#include "Output.h"
#include "RadioState.h"
#include "Summary.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

// How the decoder knows when bytes came on the wire.
enum class Timing {
    None,     // a listing file or a file of bytes: no times at all
    Batches,  // read live: the monitor's 10 ms batches, as they are read
    Exact,    // a capture with a time for each piece
};

// A moment on the input's clock: seconds on a steady clock (live) or the capture's clock
// (exact), and the wall time shown for it.
struct Moment {
    double seconds = -1;
    std::chrono::system_clock::time_point wall{};
};

// One input: its name for reports, its form and how it knows time.
struct Source {
    std::string name;
    bool binary = false;  // raw bus bytes, not a listing
    Timing timing = Timing::None;
};

// The decoder's road: listing text (or raw bytes) to bus bytes, bytes to frames, frames to
// meanings, each event handed to the writer as it completes, and all of it counted.
class Decoder : private civ::ListingReader::Sink, private civ::FrameSplitter::Sink {
public:
    struct Settings {
        bool stamped = false;  // --time: events carry their time, and live answers their delay
        bool captureTimes = false;  // a capture's events carry its times even without --time
        bool saysLoss = false;  // no summary to count them: frames lost are said as they are found
    };
    static constexpr double answerWait = 1.0;  // seconds a controller waits for its answer
    static constexpr double quietAfter = 0.05;  // seconds without bytes: the line is quiet
    static constexpr int batchMs = 10;           // how often the monitor hands on what it read
    static constexpr unsigned long long skipReportsShown = 200;  // per source; then counted

    // errors takes the reports of skipped tokens.
    Decoder(EventWriter& writer, Output& errors, Settings settings);

    void startSource(const Source& source);
    // A piece of the input, which came at `at` (with Timing::Exact its capture time; with
    // Batches when it was read; with None it is not looked at).
    // port: in a hub's record, the program that sent the piece to the radio; else empty.
    void input(const char* data, std::size_t size, const Moment& at = {}, std::string_view port = {});
    // The piece just input was cut from a longer run that the next piece goes on with: the
    // line was not quiet in between, whatever their times say.
    void inputContinues() { continued = true; }
    // Frames the capture dropped (its reader took nothing for too long): counted, and said.
    void lost(unsigned long long frames);
    // Time has passed without input (live): what waited for more bytes is told once the line
    // has been quiet, and requests whose second has ended are reported.
    void timePassed(const Moment& now);
    // When timePassed next has something to do; negative when nothing waits for time.
    double nextDeadline() const;
    void endSource();
    // The end of all input: what is still open, and the summary.
    void finish();

    const Summary& summary() const { return counts; }
    // Every radio's state as the confirmed frames have told it, for a writer that shows them.
    const civ::RadioStates& radioStates() const { return radios; }

private:
    void bytes(const std::uint8_t* data, std::size_t size) override;
    void note(std::string_view line) override;
    void badToken(const civ::ListingError& error) override;
    void frame(const civ::Frame& frame) override;
    void jam(std::size_t count) override;
    void noise(const civ::Noise& noise) override;

    void feedSplitter(const std::uint8_t* data, std::size_t size);
    void settle();
    // Has the line been quiet long enough, by then, for what the splitter holds to be told?
    bool quietAt(double seconds) const;
    // When the event being told came: a held one when it was held, else the current piece.
    // The requests whose second ended before it are reported first, so that events and
    // reports come in the order of their times.
    Moment eventMoment();
    const Stamp* stamp(const Moment& moment);
    bool timed() const { return source.timing != Timing::None; }
    // A capture's answer times are part of what it says; read live, they are the decoder's
    // own reading of its input, and given with --time.
    bool answersTimed() const {
        return source.timing == Timing::Exact ||
               (settings.stamped && source.timing == Timing::Batches);
    }
    int resolutionMs() const { return source.timing == Timing::Batches ? batchMs : 0; }
    // Reports the requests whose second has ended by now, each at the end of its second. A
    // frame held since before now may still answer one, so callers stop at its time.
    void expire(double now);

    EventWriter& writer;
    Output& errors;
    Settings settings;
    const bool showRadios;  // the writer shows them: radios follows their state
    Source source;
    civ::FrameSplitter splitter{*this, true};
    std::optional<civ::ListingReader> reader;
    civ::Exchanges exchanges;
    civ::RadioStates radios;
    civ::Decoded decoded;
    Summary counts;
    std::array<std::optional<civ::Mode>, 256> radioModes{};  // as each radio was last seen
    Moment current;          // of the piece being read
    Moment held;             // of what the splitter holds since before this piece
    bool heldPending = false;
    double lastInput = -1;   // seconds
    bool continued = false;  // the next piece goes on with the last
    Stamp shown{};
    unsigned long long skippedHere = 0;  // tokens skipped in this source
    bool toldNoTimes = false;
    std::string currentPort;  // of the piece being read
    std::string heldPort;     // of what the splitter holds since before this piece
    // The program whose request is open, per controller and radio (one request at a time
    // each, as Exchanges pairs them): its answer, or its lack of one, is that program's.
    std::map<std::uint16_t, std::string> askedBy;
    static std::uint16_t pairOf(std::uint8_t from, std::uint8_t to) {
        return static_cast<std::uint16_t>(from << 8 | to);
    }
    std::string unansweredOf(std::uint8_t from, std::uint8_t to);

    // Every event is numbered as it is told, from 1: an answer names its request by number.
    std::uint64_t told = 0;
    // The number of each open request's event, per controller and radio, as long as Exchanges
    // holds the request (at most Exchanges::maxOpen of them).
    struct OpenRequest {
        std::uint16_t pair;
        std::uint64_t event;
    };
    std::vector<OpenRequest> openRequests;
    void requestOpened(std::uint16_t pair, std::uint64_t event);
    // The number of the pair's open request, which is closed; 0 when none is open.
    std::uint64_t requestClosed(std::uint16_t pair);
};

// What a request asked, in words: "read operating frequency".
std::string requestMeaning(const civ::Request& request);
