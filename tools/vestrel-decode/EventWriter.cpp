/*
 * Gives the words for each kind of noise, and writes a Stamp's wall time as clock text with
 * milliseconds: the local time alone, or the full UTC date and time ending in Z.
 */
#include "EventWriter.h"

#include <ctime>

const char* noiseKindText(civ::NoiseKind kind) {
    switch (kind) {
        case civ::NoiseKind::Stray: return "bytes outside any frame";
        case civ::NoiseKind::CutOff: return "a frame cut off";
        case civ::NoiseKind::TooLong: return "a frame without its end";
    }
    // Reached only for a value outside the three kinds; the caller then gets empty text.
    return "";
}

namespace {
void appendTime(std::string& out, const Stamp& stamp, bool utc) {
    using namespace std::chrono;
    const auto since = stamp.wall.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since).count());
    // The milliseconds within the second: a wall time 12.034 s after the epoch gives 34.
    const auto ms = static_cast<int>(duration_cast<milliseconds>(since).count() % 1000);
    // When gmtime or localtime gives null, length stays 0 and only the ".mmm" part is written.
    const std::tm* parts = utc ? std::gmtime(&seconds) : std::localtime(&seconds);
    char text[40];
    const std::size_t length =
        parts ? std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", parts) : 0;
    out.append(text, length);
    out += '.';
    // Always three digits, padded with zeros: ms 34 gives '0', '3', '4'.
    out += static_cast<char>('0' + ms / 100);
    out += static_cast<char>('0' + ms / 10 % 10);
    out += static_cast<char>('0' + ms % 10);
    if (utc) out += 'Z';
}
}  // namespace

void appendLocalTime(std::string& out, const Stamp& stamp) { appendTime(out, stamp, false); }
void appendUtcTime(std::string& out, const Stamp& stamp) { appendTime(out, stamp, true); }
