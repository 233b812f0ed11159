/*
 * Collects the events for --html. Each event goes as a JSON line, without time or answer time,
 * into a scratch file, while the time and answer time of each event go into two parallel columns
 * in memory. finish reads the file back and gives each distinct line one place in a dictionary;
 * the summary line, written last, is kept apart.
 */
#include "PageCollector.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

ScratchFile::ScratchFile(std::string path, const std::string& shownPath) : path(std::move(path)) {
    // "w+b" creates or empties the file and allows reading it back after a seek.
    file = std::fopen(this->path.c_str(), "w+b");
    if (!file) throw PageError("cannot write " + shownPath + ": " + std::strerror(errno));
}

ScratchFile::~ScratchFile() {
    // The file is removed when the collector goes, so the events never outlive the run.
    std::fclose(file);
    std::remove(path.c_str());
}

PageCollector::PageCollector(const std::string& pagePath)
    : scratch(pagePath + ".events", pagePath), lines(scratch.stream()) {}

void PageCollector::timed(const Stamp* stamp, double answerMs) {
    // An unstamped event gets NaN, so that times and answers keep exactly one entry per event.
    double seconds = std::numeric_limits<double>::quiet_NaN();
    if (stamp) {
        using namespace std::chrono;
        seconds = duration<double>(stamp->wall.time_since_epoch()).count();
        anyTime = true;
    }
    times.push_back(seconds);
    answers.push_back(static_cast<float>(answerMs));
}

void PageCollector::frame(const Stamp* stamp, const FrameEvent& event) {
    timed(stamp, event.answerMs);
    // Writes with a null stamp and an answer time of -1, so that repeats of a frame become
    // identical lines and share one dictionary place.
    lines.frame(nullptr, FrameEvent{event.frame, event.decoded, event.role, -1, 0});
}

void PageCollector::jam(const Stamp* stamp, std::size_t count) {
    timed(stamp, -1);
    lines.jam(nullptr, count);
}

void PageCollector::noise(const Stamp* stamp, const civ::Noise& noise) {
    timed(stamp, -1);
    lines.noise(nullptr, noise);
}

void PageCollector::note(const Stamp* stamp, std::string_view text) {
    timed(stamp, -1);
    lines.note(nullptr, text);
}

void PageCollector::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                               std::string_view why) {
    timed(stamp, -1);
    lines.unanswered(nullptr, request, meaning, why);
}

void PageCollector::radio(const Stamp* stamp, const civ::RadioState& state) {
    timed(stamp, -1);
    lines.radio(nullptr, state);
}

void PageCollector::summary(const Summary& summary) {
    // Not timed: the summary adds no column entry, so finish tells it from the events by its
    // position after them.
    lines.summary(summary);
    summed = true;
}

PageData PageCollector::finish() {
    // Flushes the lines first, then rewinds to the start; either failure throws.
    if (!lines.flush() || std::fseek(scratch.stream(), 0, SEEK_SET) != 0) {
        throw PageError(std::string("cannot keep the events: ") + std::strerror(lines.error()));
    }
    PageData data;
    data.entries.reserve(times.size());
    std::unordered_map<std::string, std::uint32_t> places;
    std::vector<char> chunk(1 << 20);
    std::string line;
    std::size_t count = 0;
    // The first times.size() lines are events; a line after them is the summary, if one was
    // written. For example, lines A, B, A give dictionary [A, B] and entries [0, 1, 0].
    const auto take = [&] {
        if (count < times.size()) {
            // emplace inserts only a new line, with its index equal to the dictionary's size at
            // that moment.
            const auto found = places.emplace(line, static_cast<std::uint32_t>(data.dictionary.size()));
            if (found.second) data.dictionary.push_back(line);
            data.entries.push_back(found.first->second);
        } else if (summed) {
            data.summary = line;
        }
        ++count;
        line.clear();
    };
    for (;;) {
        const std::size_t size = std::fread(chunk.data(), 1, chunk.size(), scratch.stream());
        if (size == 0) break;
        const char* at = chunk.data();
        const char* end = at + size;
        while (at < end) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (!newline) {
                // A line cut by the end of a chunk is kept whole in line, and the next chunk
                // completes it.
                line.append(at, end);
                break;
            }
            line.append(at, newline);
            take();
            at = newline + 1;
        }
    }
    // The count must equal the events plus the summary line; a short read or an extra line throws.
    if (std::ferror(scratch.stream()) || count != times.size() + (summed ? 1 : 0)) {
        throw PageError("cannot read back the events kept for the page");
    }
    // When no event had a stamp, times stays empty in the page data.
    if (anyTime) data.times = std::move(times);
    data.answers = std::move(answers);
    return data;
}
