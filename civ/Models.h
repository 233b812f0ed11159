#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The Icom radios as a table: each model's default address and name, how many bytes its
// frequencies take, what it tunes, whether it has two receivers (main and sub, or A and B
// bands) with dual watch, satellite mode, its modes and data modes, and what its own VFO
// commands mean. A radio at another address is not known by model: general commands only.
namespace civ {

struct FrequencyRange {
    std::uint64_t lowHz, highHz;
};

struct RangeList {
    const FrequencyRange* items = nullptr;
    std::size_t count = 0;
    const FrequencyRange* begin() const { return items; }
    const FrequencyRange* end() const { return items + count; }
};
template <std::size_t N>
constexpr RangeList ranges(const FrequencyRange (&items)[N]) {
    return {items, N};
}

// How a model names its two receivers (07 D0, D1).
enum class Bands {
    None,     // one receiver: VFO A and B only
    MainSub,  // main and sub band
    AB,       // A and B band (the D-STAR radios)
};

// How a model turns dual watch on and off.
enum class DualWatch {
    None,
    VfoCommand,  // 07 C0 off, C1 on, C2 read
    Function,    // 16 59
};

// Bits of the mode bytes a model has, one per Mode (LSB 0 to RTTY-R 8, DV 0x17 as bit 9).
using ModeSet = std::uint16_t;
namespace modes {
constexpr ModeSet lsb = 1 << 0, usb = 1 << 1, am = 1 << 2, cw = 1 << 3, rtty = 1 << 4, fm = 1 << 5,
                  wfm = 1 << 6, cwr = 1 << 7, rttyr = 1 << 8, dv = 1 << 9;
constexpr ModeSet hf = lsb | usb | am | cw | rtty | fm | cwr | rttyr;
}  // namespace modes
// The bit of a mode byte; 0 for a byte that is no mode.
ModeSet modeBit(std::uint8_t modeByte);

struct Model {
    std::uint8_t address;  // its default address
    const char* name;
    std::uint8_t frequencyBytes;  // 4 on the oldest, 5, 6 above 10 GHz
    RangeList ranges;             // what it receives; empty when not known
    Bands bands;
    DualWatch dualWatch;
    bool satellite;  // 16 5A satellite mode
    ModeSet modes;   // 0 when not known
    int dataModes;   // 0 not known, 1 DATA on/off, 3 D1 to D3
    // 07 B0: exchanges the main and sub bands (radios with two receivers), else swaps
    // VFO A and B.
    bool exchangesBands;
    const char* guide;  // where its facts come from
};

struct ModelTable {
    const Model* begin() const;
    const Model* end() const;
};
ModelTable models();

// The model whose default address this is, or null.
const Model* findModel(std::uint8_t address);
// The model of that name ("IC-9700"), or null.
const Model* findModelNamed(const char* name);

// Whether the model receives this frequency; true when its ranges are not known.
bool tunes(const Model& model, std::uint64_t hertz);

// The table in words, a line per model, for --help: "  A2 IC-9700    5 bytes, main and sub,
// dual watch 16 59, satellite mode, D1-D3".
std::string describeModels();

}  // namespace civ
