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
// without time and answer time) once, and per event its place in that dictionary, its time
// and its answer time. A day of polling repeats a few hundred distinct frames.
struct PageData {
    std::vector<std::string> dictionary;  // JSON objects, as --json writes them
    std::vector<std::uint32_t> entries;   // per event, its object in the dictionary
    std::vector<double> times;            // per event, seconds since 1970; empty without --time
    std::vector<float> answers;           // per event, answer time in ms, negative for none
    std::string summary;                  // the summary object, or empty
};

// A file that lives while the run does and is removed after it.
class ScratchFile {
public:
    // Throws PageError naming shownPath, the file the user asked for.
    ScratchFile(std::string path, const std::string& shownPath);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    std::FILE* stream() const { return file; }

private:
    std::string path;
    std::FILE* file = nullptr;
};

// Collects the events for --html. The JSON lines gather in a scratch file beside the page
// (FILE.events, removed at the end), so that memory holds only the distinct events and the
// columns.
class PageCollector : public EventWriter {
public:
    explicit PageCollector(const std::string& pagePath);  // throws PageError

    void frame(const Stamp* stamp, const FrameEvent& event) override;
    void jam(const Stamp* stamp, std::size_t count) override;
    void noise(const Stamp* stamp, const civ::Noise& noise) override;
    void note(const Stamp* stamp, std::string_view text) override;
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why) override;
    void radio(const Stamp* stamp, const civ::RadioState& state) override;
    void summary(const Summary& summary) override;

    // The events, read back from the scratch file; throws PageError when it failed.
    PageData finish();

private:
    void timed(const Stamp* stamp, double answerMs);

    ScratchFile scratch;
    JsonLines lines;
    std::vector<double> times;
    std::vector<float> answers;
    bool anyTime = false;
    bool summed = false;
};
