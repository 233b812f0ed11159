#include "Readings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace civ {

namespace {

template <std::size_t N>
constexpr Scale scale(Unit unit, const ScalePoint (&points)[N]) {
    return {unit, points, N};
}

// The scales as the guides print them, point for point. An S-meter's points are S-units up to
// S9, and 9 + dB/10 above it, so that a straight line between two points reads as the meter.

// IC-7100 instruction manual, section 20 "Control command", command table, p. 20-4; the
// IC-7300's S-meter is the same (IC-7300 full manual, section 19 "Control command", 15 02, as
// civ-reference.md quotes it).
const ScalePoint sMeterPoints[] = {{0, 0, nullptr}, {120, 9, nullptr}, {241, 15, nullptr}};
const ScalePoint powerPoints[] = {{0, 0, nullptr}, {143, 50, nullptr}, {213, 100, nullptr}};
const ScalePoint swrPoints[] = {
    {0, 1.0, nullptr}, {48, 1.5, nullptr}, {80, 2.0, nullptr}, {120, 3.0, nullptr}};
const ScalePoint alcPoints[] = {{0, 0, nullptr}, {120, 100, nullptr}};  // "Min." to "Max."
const ScalePoint compMeterPoints[] = {{0, 0, nullptr}, {130, 15, nullptr}, {241, 30, nullptr}};
const ScalePoint vdPoints[] = {{0, 0, nullptr}, {13, 10, nullptr}, {241, 16, nullptr}};
const ScalePoint idPoints[] = {
    {0, 0, nullptr}, {97, 10, nullptr}, {146, 15, nullptr}, {241, 25, nullptr}};
const ScalePoint percentPoints[] = {{0, 0, nullptr}, {255, 100, nullptr}};
const ScalePoint compLevelPoints[] = {{0, 0, nullptr}, {255, 10, nullptr}};
const ScalePoint breakInDelayPoints[] = {{0, 2.0, nullptr}, {255, 13.0, nullptr}};

// ID-5100 instruction manual, section 13 "Other functions", command table, p. 13-17; ID-51A
// instruction manual (advanced), section 17 "Other functions", command table, p. 17-23.
const ScalePoint dstarSMeterPoints[] = {{0, 0, nullptr}, {170, 9, nullptr}};
const ScalePoint id5100PowerPoints[] = {{26, 0, "LOW"}, {77, 0, "MID"}, {255, 0, "HIGH"}};
const ScalePoint id51PowerPoints[] = {
    {5, 0, "S-LOW"}, {26, 0, "LOW1"}, {51, 0, "LOW2"}, {128, 0, "MID"}, {255, 0, "HIGH"}};
const ScalePoint id5100LevelPoints[] = {{0, 0, "minimum"}, {128, 0, "center"}, {255, 0, "maximum"}};

const Scale sMeter = scale(Unit::SUnits, sMeterPoints);
const Scale power = scale(Unit::Percent, powerPoints);
const Scale swr = scale(Unit::Swr, swrPoints);
const Scale alc = scale(Unit::Percent, alcPoints);
const Scale compMeter = scale(Unit::Decibels, compMeterPoints);
const Scale vd = scale(Unit::Volts, vdPoints);
const Scale id = scale(Unit::Amperes, idPoints);
const Scale percent = scale(Unit::Percent, percentPoints);
const Scale compLevel = scale(Unit::Plain, compLevelPoints);
const Scale breakInDelay = scale(Unit::Dots, breakInDelayPoints);
const Scale dstarSMeter = scale(Unit::SUnits, dstarSMeterPoints);
const Scale id5100Power = scale(Unit::Named, id5100PowerPoints);
const Scale id51Power = scale(Unit::Named, id51PowerPoints);
const Scale id5100Level = scale(Unit::Named, id5100LevelPoints);

const Scale* const allScales[] = {
    &sMeter,  &power,     &swr,          &alc,         &compMeter,   &vd,        &id,
    &percent, &compLevel, &breakInDelay, &dstarSMeter, &id5100Power, &id51Power, &id5100Level};

const char* const ic7100Guide =
    "IC-7100 instruction manual, 20 Control command, command table p. 20-4";
const char* const ic7300Guide =
    "IC-7300 full manual, 19 Control command, 15 02 (as civ-reference.md quotes it)";
const char* const id5100Guide =
    "ID-5100 instruction manual, 13 Other functions, command table p. 13-17";
const char* const id51Guide =
    "ID-51A instruction manual (advanced), 17 Other functions, command table p. 17-23";

// Rows per model, or per family where one guide's table serves several.
const Reading ic7100[] = {
    {0x14, 0x0E, &compLevel, ic7100Guide}, {0x14, 0x0F, &breakInDelay, ic7100Guide},
    {0x14, 0x12, &percent, ic7100Guide},   {0x14, 0x15, &percent, ic7100Guide},
    {0x14, 0x16, &percent, ic7100Guide},   {0x14, 0x17, &percent, ic7100Guide},
    {0x14, 0x18, &percent, ic7100Guide},   {0x14, 0x19, &percent, ic7100Guide},
    {0x15, 0x02, &sMeter, ic7100Guide},    {0x15, 0x11, &power, ic7100Guide},
    {0x15, 0x12, &swr, ic7100Guide},       {0x15, 0x13, &alc, ic7100Guide},
    {0x15, 0x14, &compMeter, ic7100Guide}, {0x15, 0x15, &vd, ic7100Guide},
    {0x15, 0x16, &id, ic7100Guide},
};
const Reading ic7300[] = {{0x15, 0x02, &sMeter, ic7300Guide}};
const Reading id5100[] = {
    {0x14, 0x01, &id5100Level, id5100Guide},
    {0x14, 0x03, &id5100Level, id5100Guide},
    {0x15, 0x02, &dstarSMeter, id5100Guide},
    {0x15, 0x11, &id5100Power, id5100Guide},
};
const Reading id51[] = {
    {0x15, 0x02, &dstarSMeter, id51Guide},
    {0x15, 0x11, &id51Power, id51Guide},
};

template <std::size_t N>
constexpr ReadingList list(const Reading (&items)[N]) {
    return {items, N};
}

const struct {
    const char* model;
    ReadingList readings;
} byModel[] = {
    {"IC-7100", list(ic7100)},
    {"IC-7300", list(ic7300)},
    {"ID-5100", list(id5100)},
    {"ID-51", list(id51)},
};

std::string format(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string valueText(Unit unit, double value) {
    switch (unit) {
        case Unit::SUnits:
            if (value <= 9) return "S" + std::to_string(static_cast<int>(std::floor(value)));
            return "S9+" + std::to_string(std::lround((value - 9) * 10)) + " dB";
        case Unit::Percent:
            return std::to_string(std::lround(value)) + "%";
        case Unit::Swr:
            return format("SWR %.1f", value);
        case Unit::Volts:
            return format("%.1f V", value);
        case Unit::Amperes:
            return format("%.1f A", value);
        case Unit::Decibels:
            return std::to_string(std::lround(value)) + " dB";
        case Unit::Dots:
            return format("%.1fd", value);
        case Unit::Plain:
            return format("%.1f", value);
        case Unit::Named:
            return "";
    }
    return "";
}

}  // namespace

ReadingList readingsOf(const Model& model) {
    for (const auto& entry : byModel) {
        if (std::strcmp(entry.model, model.name) == 0) return entry.readings;
    }
    return {};
}

const Scale* scaleOf(const Model* model, std::uint8_t code, std::uint8_t sub) {
    if (!model) return code == 0x15 && sub == 0x02 ? &sMeter : nullptr;
    for (const Reading& reading : readingsOf(*model)) {
        if (reading.code == code && reading.sub == sub) return reading.scale;
    }
    return nullptr;
}

std::optional<std::string> readingText(const Scale& scale, unsigned level) {
    const ScalePoint* const points = scale.points;
    if (scale.unit == Unit::Named) {
        for (std::size_t i = 0; i < scale.count; ++i) {
            if (points[i].raw == level) return std::string(points[i].name);
        }
        return std::nullopt;
    }
    if (level < points[0].raw) return std::nullopt;
    const ScalePoint& last = points[scale.count - 1];
    if (level > last.raw)
        return "over " + valueText(scale.unit, last.value);  // the guide stops there
    for (std::size_t i = 1; i < scale.count; ++i) {
        const ScalePoint& low = points[i - 1];
        const ScalePoint& high = points[i];
        if (level <= high.raw) {
            const double value = low.value + (static_cast<double>(level) - low.raw) *
                                                 (high.value - low.value) /
                                                 (static_cast<double>(high.raw) - low.raw);
            return valueText(scale.unit, value);
        }
    }
    return valueText(scale.unit, points[0].value);  // a scale of one point
}

ScaleTable scales() { return {allScales, sizeof allScales / sizeof allScales[0]}; }

const Scale& generalSMeter() { return sMeter; }

}  // namespace civ
