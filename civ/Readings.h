#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Models.h"

// What a level (14 xx) or meter (15 xx) reading of 0000 to 0255 stands for on each radio, as
// its guide gives it: a scale of points (the reading and its value there), read in a straight
// line between two points. Where a radio's guide gives no scale, the reading stays a number.
namespace civ {

enum class Unit {
    SUnits,    // S0 to S9, then dB over S9: a point's value is S-units, 9 + dB/10 above S9
    Percent,   // "50%"
    Swr,       // "SWR 1.5"
    Volts,     // "13.8 V"
    Amperes,   // "9.5 A"
    Decibels,  // "15 dB"
    Dots,      // a CW delay in dot lengths: "7.5d"
    Plain,     // a number of the radio's own scale: "5.0"
    Named,     // only the points themselves, by name: "MID"
};

struct ScalePoint {
    std::uint16_t raw;  // 0 to 255
    double value;
    const char* name;  // Named points only
};

struct Scale {
    Unit unit;
    const ScalePoint* points;
    std::size_t count;
};

// One level or meter of a radio: its command and sub-command, its scale and where it comes from.
struct Reading {
    std::uint8_t code, sub;
    const Scale* scale;
    const char* guide;
};

struct ReadingList {
    const Reading* items = nullptr;
    std::size_t count = 0;
    const Reading* begin() const { return items; }
    const Reading* end() const { return items + count; }
};

// The readings whose scale the model's guide gives; empty for a model whose guide is silent.
ReadingList readingsOf(const Model& model);

// The scale of a level or meter on this radio, or null. A radio at an address no model has
// reads the S-meter on the IC-7300's scale, as the decoder always has; nothing else.
const Scale* scaleOf(const Model* model, std::uint8_t code, std::uint8_t sub);

// A reading on a scale in words ("SWR 1.5", "S9+20 dB", "over 100%"), or none where the scale
// says nothing of it (below its first point, or off the points of a Named scale).
std::optional<std::string> readingText(const Scale& scale, unsigned level);

// Every scale a model uses, each once, for those who write them out as tables.
struct ScaleTable {
    const Scale* const* items;
    std::size_t count;
    const Scale* const* begin() const { return items; }
    const Scale* const* end() const { return items + count; }
};
ScaleTable scales();
// The S-meter's scale at an address no model has.
const Scale& generalSMeter();

}  // namespace civ
