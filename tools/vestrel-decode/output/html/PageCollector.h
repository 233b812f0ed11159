#pragma once

#include "JsonLines.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

class PageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole run's events, kept small for the page: each distinct event (its JSON object
// without time and answer time, and with its request's number as the distance back to it:
// "request_back") once, and per event its place in that dictionary, its time
// and its answer time. A day of polling repeats a few hundred distinct frames.
struct PageData {
    std::vector<std::string> dictionary;  // JSON objects, as --json writes them
    std::vector<std::uint32_t> entries;   // per event, its object in the dictionary
    std::vector<double> times;            // per event, seconds since 1970; empty without --time
    std::vector<float> answers;           // per event, answer time in ms, negative for none
    std::string summary;                  // the summary object, or empty
};

// Scratch space that lives while the run does and cannot be any other file: it has no name
// (made so, or unlinked as soon as made), so that nothing is left behind however the run ends.
class ScratchFile {
public:
    // Beside the page where the system can make a nameless file there, else in the system's
    // temporary folder. Throws PageError naming pagePath, the file the user asked for.
    explicit ScratchFile(const std::string& pagePath);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    std::FILE* stream() const { return file; }

private:
    std::FILE* file = nullptr;
};

// Collects the events for --html. The JSON lines gather in a scratch file, so that memory
// holds only the distinct events and the columns.
class PageCollector : public EventWriter {
public:
    explicit PageCollector(const std::string& pagePath);  // throws PageError

    void frame(const Stamp* stamp, const FrameEvent& event) override;
    void jam(const Stamp* stamp, std::size_t count) override;
    void noise(const Stamp* stamp, const civ::Noise& noise) override;
    void note(const Stamp* stamp, std::string_view text) override;
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override;
    void radio(const Stamp* stamp, const civ::RadioState& state) override;
    void summary(const Summary& summary) override;

    // The events, read back from the scratch file; throws PageError when it failed.
    PageData finish();

private:
    void timed(const Stamp* stamp, double answerMs);
    void keepRequest(std::uint64_t requestEvent);

    ScratchFile scratch;
    JsonLines lines;
    std::vector<double> times;
    std::vector<float> answers;
    std::vector<std::uint32_t> backs;  // per event, how many events back its request is; 0: none
    bool anyTime = false;
    bool summed = false;
};
