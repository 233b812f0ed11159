#include "EventWriter.h"

#include "Output.h"

#include <ctime>

const char* noiseKindText(civ::NoiseKind kind) {
    switch (kind) {
        case civ::NoiseKind::Stray: return "bytes outside any frame";
        case civ::NoiseKind::CutOff: return "a frame cut off";
        case civ::NoiseKind::TooLong: return "a frame without its end";
    }
    return "";
}

std::string_view roleName(civ::Role role) {
    switch (role) {
        case civ::Role::Request: return "request";
        case civ::Role::Answer: return "answer";
        case civ::Role::Broadcast: return "broadcast";
        case civ::Role::Unasked: return "unasked";
        case civ::Role::CutOff: return "cut off";
        case civ::Role::Garbled: return "garbled";
    }
    return "";
}

namespace {
void putTime(Output& out, const Stamp& stamp, bool utc) {
    using namespace std::chrono;
    const auto since = stamp.wall.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since).count());
    const auto ms = static_cast<int>(duration_cast<milliseconds>(since).count() % 1000);
    const std::tm* parts = utc ? std::gmtime(&seconds) : std::localtime(&seconds);
    char text[40];
    const std::size_t length =
        parts ? std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", parts) : 0;
    out.put(std::string_view(text, length));
    out.put('.');
    out.put(static_cast<char>('0' + ms / 100));
    out.put(static_cast<char>('0' + ms / 10 % 10));
    if (utc || stamp.resolutionMs < 10) out.put(static_cast<char>('0' + ms % 10));
    if (utc) out.put('Z');
}
}  // namespace

void putLocalTime(Output& out, const Stamp& stamp) { putTime(out, stamp, false); }
void putUtcTime(Output& out, const Stamp& stamp) { putTime(out, stamp, true); }
