#include "Models.h"

#include "Readings.h"

#include <algorithm>
#include <cstring>

namespace civ {

namespace {

constexpr std::uint64_t kHz = 1000, MHz = 1000 * kHz;

// What each model receives: the radio's published technical data where its guide gives it,
// else hamlib 4.5's receive ranges for the model (`rigctl -m N --dump-caps`), all regions.
const FrequencyRange hf30[] = {{30 * kHz, 30 * MHz}};
const FrequencyRange hf60[] = {{30 * kHz, 60 * MHz}};
const FrequencyRange hf60vhf[] = {{30 * kHz, 60 * MHz}, {108 * MHz, 174 * MHz}};
const FrequencyRange ic7300[] = {{30 * kHz, 74800 * kHz}};
const FrequencyRange hfToUhf[] = {{30 * kHz, 200 * MHz - 1},
                                  {400 * MHz, 470 * MHz}};  // IC-705, 7000, 7100
const FrequencyRange hfTo200[] = {{30 * kHz, 200 * MHz - 1}};
const FrequencyRange ic9100[] = {
    {30 * kHz, 174 * MHz}, {420 * MHz, 480 * MHz}, {1240 * MHz, 1320 * MHz}};
const FrequencyRange vuShf[] = {
    {144 * MHz, 148 * MHz}, {430 * MHz, 450 * MHz}, {1240 * MHz, 1300 * MHz}};
const FrequencyRange ic905[] = {{144 * MHz, 148 * MHz},   {430 * MHz, 450 * MHz},
                                {1240 * MHz, 1300 * MHz}, {2400 * MHz, 2450 * MHz},
                                {5650 * MHz, 5925 * MHz}, {10000 * MHz, 10500 * MHz}};
const FrequencyRange dstar[] = {{118 * MHz, 174 * MHz},
                                {375 * MHz, 550 * MHz}};  // ID-51, ID-52, ID-5100, IC-2730
const FrequencyRange id31[] = {{400 * MHz, 479 * MHz}};
const FrequencyRange icf8101[] = {{500 * kHz, 30 * MHz}};
const FrequencyRange r75[] = {{30 * kHz, 60 * MHz}};
const FrequencyRange r10[] = {{500 * kHz, 1300 * MHz}};
const FrequencyRange r8500[] = {{100 * kHz, 2000 * MHz}};
const FrequencyRange r20[] = {{150 * kHz, 3305 * MHz}};
const FrequencyRange r9500[] = {{5 * kHz, 3335 * MHz}};
const FrequencyRange rx7[] = {{150 * kHz, 1300 * MHz}};
const FrequencyRange r6[] = {{100 * kHz, 1310 * MHz}};
const FrequencyRange r8600[] = {{10 * kHz, 3000 * MHz}};
const FrequencyRange r30[] = {{100 * kHz, 3305 * MHz}};

using B = Bands;
using W = DualWatch;
namespace m = modes;
constexpr ModeSet hfWide = m::hf | m::wfm;
constexpr ModeSet vuAll =
    m::lsb | m::usb | m::am | m::cw | m::rtty | m::fm | m::cwr | m::rttyr | m::dv;
constexpr ModeSet fmDv = m::am | m::fm | m::dv;
constexpr ModeSet receiver = m::lsb | m::usb | m::am | m::cw | m::fm | m::wfm;

// Sorted by address. The addresses are the ones hamlib 4.5's rigctl sends to each model (the
// IC-905, IC-7760 and ID-52 from their guides); the commands as each model's CI-V reference guide
// gives them.
const Model table[] = {
    {0x04, "IC-735", 4, ranges(hf30), B::None, W::None, false,
     m::lsb | m::usb | m::am | m::cw | m::fm, 0, false, "IC-735 manual"},
    {0x48, "IC-706", 5, ranges(hfTo200), B::None, W::None, false, hfWide, 0, false,
     "IC-706 manual"},
    {0x4A, "IC-R8500", 5, ranges(r8500), B::None, W::None, false, receiver, 0, false,
     "IC-R8500 manual"},
    {0x4E, "IC-706MkII", 5, ranges(hfTo200), B::None, W::None, false, hfWide, 0, false,
     "IC-706MkII manual"},
    {0x50, "IC-756", 5, ranges(hf60), B::None, W::None, false, m::hf, 0, false, "IC-756 manual"},
    {0x52, "IC-R10", 5, ranges(r10), B::None, W::None, false, receiver, 0, false, "IC-R10 manual"},
    {0x56, "IC-746", 5, ranges(hf60vhf), B::None, W::None, false, m::hf, 0, false, "IC-746 manual"},
    {0x58, "IC-706MkIIG", 5, ranges(hfToUhf), B::None, W::None, false, hfWide, 0, false,
     "IC-706MkIIG manual"},
    {0x5A, "IC-R75", 5, ranges(r75), B::None, W::None, false, m::hf, 0, false, "IC-R75 manual"},
    {0x5C, "IC-756PRO", 5, ranges(hf60), B::None, W::None, false, m::hf, 0, false,
     "IC-756PRO manual"},
    {0x5E, "IC-718", 5, ranges(hf30), B::None, W::None, false, m::hf, 0, false, "IC-718 manual"},
    {0x60, "IC-910", 5, ranges(vuShf), B::MainSub, W::None, false,
     m::lsb | m::usb | m::cw | m::fm | m::cwr, 0, true, "IC-910H manual"},
    {0x64, "IC-756PROII", 5, ranges(hf60), B::None, W::None, false, m::hf, 0, false,
     "IC-756PROII manual"},
    {0x66, "IC-746PRO", 5, ranges(hf60vhf), B::None, W::None, false, m::hf, 0, false,
     "IC-746PRO manual"},
    {0x68, "IC-703", 5, ranges(hf60), B::None, W::None, false, m::hf, 0, false, "IC-703 manual"},
    {0x6A, "IC-7800", 5, ranges(hf60), B::MainSub, W::VfoCommand, false, m::hf, 3, true,
     "IC-7800 manual"},
    {0x6C, "IC-R20", 5, ranges(r20), B::None, W::None, false, receiver, 0, false, "IC-R20 manual"},
    {0x6E, "IC-756PROIII", 5, ranges(hf60), B::None, W::None, false, m::hf, 0, false,
     "IC-756PROIII manual"},
    {0x70, "IC-7000", 5, ranges(hfToUhf), B::None, W::None, false, hfWide, 0, false,
     "IC-7000 manual"},
    {0x72, "IC-R9500", 5, ranges(r9500), B::None, W::None, false, receiver, 0, false,
     "IC-R9500 manual"},
    {0x74, "IC-7700", 5, ranges(hf60), B::None, W::None, false, m::hf, 3, false, "IC-7700 manual"},
    {0x76, "IC-7200", 5, ranges(hf60), B::None, W::None, false, m::hf, 1, false, "IC-7200 manual"},
    {0x78, "IC-RX7", 5, ranges(rx7), B::None, W::None, false, m::am | m::fm | m::wfm, 0, false,
     "IC-RX7 manual"},
    {0x7A, "IC-7600", 5, ranges(hf60), B::MainSub, W::VfoCommand, false, m::hf, 3, true,
     "IC-7600 manual"},
    {0x7C, "IC-9100", 5, ranges(ic9100), B::MainSub, W::VfoCommand, true, vuAll, 1, true,
     "IC-9100 manual"},
    {0x7E, "IC-R6", 5, ranges(r6), B::None, W::None, false, m::am | m::fm | m::wfm, 0, false,
     "IC-R6 manual"},
    {0x80, "IC-7410", 5, ranges(hf60), B::None, W::None, false, m::hf, 1, false, "IC-7410 manual"},
    {0x86, "ID-51", 5, ranges(dstar), B::AB, W::Function, false, fmDv | m::wfm, 0, false,
     "ID-51 manual"},
    {0x88, "IC-7100", 5, ranges(hfToUhf), B::None, W::None, false, vuAll | m::wfm, 3, false,
     "IC-7100 manual"},
    {0x8A, "IC-F8101", 5, ranges(icf8101), B::None, W::None, false, m::lsb | m::usb | m::am | m::cw,
     0, false, "IC-F8101 manual"},
    {0x8C, "ID-5100", 5, ranges(dstar), B::MainSub, W::Function, false, fmDv, 0, false,
     "ID-5100 manual"},
    {0x8E, "IC-7850/7851", 5, ranges(hf60), B::MainSub, W::VfoCommand, false, m::hf, 3, true,
     "IC-7851 CI-V reference guide"},
    {0x90, "IC-2730", 5, ranges(dstar), B::MainSub, W::None, false, m::am | m::fm, 0, false,
     "IC-2730 manual"},
    {0x94, "IC-7300", 5, ranges(ic7300), B::None, W::None, false, m::hf, 1, false,
     "IC-7300 CI-V reference guide"},
    {0x96, "IC-R8600", 5, ranges(r8600), B::None, W::None, false,
     receiver | m::rtty | m::cwr | m::rttyr | m::dv, 0, false, "IC-R8600 CI-V reference guide"},
    {0x98, "IC-7610", 5, ranges(hf60), B::MainSub, W::VfoCommand, false, m::hf, 3, true,
     "IC-7610 CI-V reference guide"},
    {0x9A, "ID-4100", 5, ranges(dstar), B::None, W::None, false, fmDv, 0, false, "ID-4100 manual"},
    {0x9C, "IC-R30", 5, ranges(r30), B::AB, W::None, false, receiver | m::dv, 0, false,
     "IC-R30 manual"},
    {0xA0, "ID-31", 5, ranges(id31), B::None, W::None, false, m::fm | m::dv, 0, false,
     "ID-31 manual"},
    {0xA2, "IC-9700", 5, ranges(vuShf), B::MainSub, W::Function, true, vuAll, 3, true,
     "IC-9700 CI-V reference guide"},
    {0xA4, "IC-705", 5, ranges(hfToUhf), B::None, W::None, false, hfWide | m::dv, 1, false,
     "IC-705 CI-V reference guide"},
    {0xA6, "ID-52", 5, ranges(dstar), B::AB, W::Function, false, fmDv | m::wfm, 0, false,
     "ID-52 manual"},
    {0xAC, "IC-905", 6, ranges(ic905), B::None, W::None, false, vuAll, 0, false,
     "IC-905 CI-V reference guide"},
    {0xB2, "IC-7760", 5, ranges(hf60), B::MainSub, W::VfoCommand, false, m::hf, 3, true,
     "IC-7760 CI-V reference guide"},
};

const Model* const tableEnd = table + sizeof table / sizeof table[0];

}  // namespace

ModeSet modeBit(std::uint8_t modeByte) {
    if (modeByte <= 0x08) return static_cast<ModeSet>(1u << modeByte);
    if (modeByte == 0x17) return modes::dv;
    return 0;
}

const Model* ModelTable::begin() const { return table; }
const Model* ModelTable::end() const { return tableEnd; }
ModelTable models() { return {}; }

const Model* findModel(std::uint8_t address) {
    for (const Model& model : table) {
        if (model.address == address) return &model;
    }
    return nullptr;
}

const Model* findModelNamed(const char* name) {
    for (const Model& model : table) {
        if (std::strcmp(model.name, name) == 0) return &model;
    }
    return nullptr;
}

std::string describeModels() {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const Model& model : table) {
        std::string line = "  ";
        line += digits[model.address >> 4];
        line += digits[model.address & 15];
        line += ' ';
        line += model.name;
        line.resize(std::max<std::size_t>(line.size() + 1, 18), ' ');
        line += std::to_string(model.frequencyBytes) + "-byte frequencies";
        if (model.bands == Bands::MainSub) line += ", main and sub";
        if (model.bands == Bands::AB) line += ", A and B bands";
        if (model.dualWatch == DualWatch::VfoCommand) line += ", dual watch 07 C0-C2";
        if (model.dualWatch == DualWatch::Function) line += ", dual watch 16 59";
        if (model.satellite) line += ", satellite mode";
        if (model.exchangesBands) line += ", 07 B0 exchanges bands";
        if (model.dataModes == 1) line += ", DATA on/off";
        if (model.dataModes == 3) line += ", D1-D3";
        const ReadingList readings = readingsOf(model);
        if (readings.count > 0) line += ", levels and meters on its guide's scales: " + std::to_string(readings.count);
        text += line + '\n';
    }
    return text;
}

bool tunes(const Model& model, std::uint64_t hertz) {
    if (model.ranges.count == 0) return true;
    for (const FrequencyRange& range : model.ranges) {
        if (hertz >= range.lowHz && hertz <= range.highHz) return true;
    }
    return false;
}

}  // namespace civ
