#include "SimulatedRadio.h"

#include "Bcd.h"
#include "Codes.h"

#include <algorithm>
#include <optional>

namespace command = civ::command;

namespace {
const std::uint8_t levelSubs[] = {0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                  0x0C, 0x0D, 0x0E, 0x0F, 0x12, 0x15, 0x16, 0x17};
const std::uint8_t settingSubs[] = {0x02, 0x12, 0x22, 0x40, 0x41, 0x42, 0x43, 0x44,
                                    0x45, 0x46, 0x47, 0x48, 0x50};

constexpr std::uint8_t attenuatorCommand = 0x11;
constexpr std::uint8_t settingsCommand = 0x1A;
constexpr std::uint8_t preampSub = 0x02;

template <std::size_t N>
bool among(std::uint8_t value, const std::uint8_t (&values)[N]) {
    for (std::uint8_t known : values) {
        if (known == value) return true;
    }
    return false;
}

bool allBcd(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (!civ::isBcd(data[i])) return false;
    }
    return true;
}

// A BCD byte's value, or 100 when it is not BCD (above every limit checked here).
unsigned bcd(std::uint8_t byte) { return civ::isBcd(byte) ? (byte >> 4) * 10u + (byte & 0x0Fu) : 100u; }

std::string byte(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }

// The setting items (1A 05) that controllers use: their size and what the radio accepts.
struct Item {
    unsigned number;  // as the radio's menu numbers it: 0053 is 53
    const char* initial;
    std::size_t size;
    bool (*accepts)(const std::uint8_t* value);
};
const Item knownItems[] = {
    {53, "\x00", 1, [](const std::uint8_t* v) { return v[0] <= 0x01; }},  // CW normal side: LSB, USB
    {58, "\x01\x28", 2,  // reference frequency adjust, 0 to 255
     [](const std::uint8_t* v) { return allBcd(v, 2) && *civ::decodeNumber(v, 2) <= 255; }},
    {94, "\x20\x16\x01\x01", 4,  // date: year (2000 to 2099), month, day
     [](const std::uint8_t* v) {
         return v[0] == 0x20 && bcd(v[1]) <= 99 && bcd(v[2]) >= 1 && bcd(v[2]) <= 12 && bcd(v[3]) >= 1 &&
                bcd(v[3]) <= 31;
     }},
    {95, "\x00\x00", 2, [](const std::uint8_t* v) { return bcd(v[0]) <= 23 && bcd(v[1]) <= 59; }},  // time
    {96, "\x00\x00\x00", 3,  // UTC offset: hours, minutes, 00 east or 01 west
     [](const std::uint8_t* v) { return bcd(v[0]) <= 14 && bcd(v[1]) <= 59 && v[2] <= 0x01; }},
    {191, "\x02", 1, [](const std::uint8_t* v) { return bcd(v[0]) <= 20; }},  // VOX delay, tenths of a second
};

const Item* findItem(unsigned number) {
    for (const Item& item : knownItems) {
        if (item.number == number) return &item;
    }
    return nullptr;
}

const civ::Model& modelOrIc7300(const civ::Model* model) { return model ? *model : *civ::findModel(0x94); }

// Where a model starts: 14.074 MHz USB and 7.074 MHz LSB where it tunes them, else 300 kHz into
// its first two ranges (the IC-9700's main band on 2 m, its sub band on 70 cm).
std::array<std::uint64_t, 2> startingHertz(const civ::Model& model) {
    if (civ::tunes(model, 14074000) && civ::tunes(model, 7074000)) return {14074000, 7074000};
    const civ::FrequencyRange* first = model.ranges.begin();
    const civ::FrequencyRange* second = model.ranges.count > 1 ? first + 1 : first;
    return {first->lowHz + 300000, second->lowHz + 300000};
}
}  // namespace

// The radio takes and gives frequencies in its model's length; any other is refused like a
// frequency out of its range.
std::optional<std::uint64_t> SimulatedRadio::tunableFrequency(const std::uint8_t* data, std::size_t size) const {
    const auto hertz = size == model.frequencyBytes ? civ::decodeFrequency(data, size) : std::nullopt;
    if (!hertz || !civ::tunes(model, *hertz)) return std::nullopt;
    return hertz;
}

SimulatedRadio::SimulatedRadio(std::uint8_t address, std::uint32_t session, bool transceive, const civ::Model* given)
    : model(modelOrIc7300(given)),
      own(address),
      transceive(transceive),
      vfos{{{startingHertz(model)[0], civ::Mode::USB, 1, 0},
             {startingHertz(model)[twoReceivers() ? 0 : 1], civ::Mode::LSB, 1, 0}}},
      otherVfos{{{startingHertz(model)[1], civ::Mode::USB, 1, 0}, {startingHertz(model)[1], civ::Mode::LSB, 1, 0}}},
      // The radio's defaults: SSB 3.0, 2.4, 1.8 kHz; CW 1.2 kHz, 500, 250 Hz; RTTY 2.4 kHz,
      // 500, 250 Hz; AM 9, 6, 3 kHz.
      widths{{{34, 28, 22}, {16, 9, 4}, {28, 9, 4}, {44, 29, 14}}},
      random(session) {
    for (std::uint8_t sub : levelSubs) levels[sub] = 128;
    for (std::uint8_t sub : settingSubs) settings[sub] = 0;
    settings[0x12] = 0x02;  // AGC mid
    for (const Item& item : knownItems) items[item.number] = std::string(item.initial, item.size);
}

SimulatedRadio::FilterGroup SimulatedRadio::groupOf(civ::Mode mode) {
    switch (mode) {
        case civ::Mode::LSB: case civ::Mode::USB: return Ssb;
        case civ::Mode::CW: case civ::Mode::CWR: return Cw;
        case civ::Mode::RTTY: case civ::Mode::RTTYR: return Rtty;
        case civ::Mode::AM: return Am;
        default: return Fixed;
    }
}

// The data modes are SSB, AM and FM with the audio from the data port.
bool SimulatedRadio::canUseData(civ::Mode mode) {
    return mode == civ::Mode::LSB || mode == civ::Mode::USB || mode == civ::Mode::AM || mode == civ::Mode::FM;
}

std::string SimulatedRadio::answer(const std::string& body) const { return civ::encodeFrame(asker, own, body); }
std::string SimulatedRadio::ok() const { return answer(byte(civ::ok)); }
std::string SimulatedRadio::ng() const { return answer(byte(civ::ng)); }

// The frequency and mode as they are now, once however often they changed.
std::string SimulatedRadio::takeBroadcasts() {
    std::string bytes;
    const Vfo& vfo = vfos[selected];
    if (frequencyToTell) {
        bytes += civ::encodeFrame(civ::everyone, own, byte(command::transceiveFrequency) + frequencyBytes(vfo.hertz));
    }
    if (modeToTell) {
        bytes += civ::encodeFrame(civ::everyone, own, byte(command::transceiveMode) + civ::encodeMode(vfo.mode, vfo.filter));
    }
    frequencyToTell = modeToTell = false;
    return bytes;
}

// The S-meter moves a little on every reading, as on a live band; transmit meters read zero
// while receiving.
std::string SimulatedRadio::meter(std::uint8_t sub) {
    unsigned value = 0;
    switch (sub) {
        case 0x01: return answer(std::string("\x15\x01\x00\x01", 4));  // squelch open
        case 0x02: {
            const int step = static_cast<int>(random() % 11) - 5;
            sMeter = static_cast<unsigned>(std::min(241, std::max(0, static_cast<int>(sMeter) + step)));
            value = sMeter;
            break;
        }
        case 0x11: value = transmitting ? levels[0x0A] : 0; break;  // RF power follows its level
        case 0x12: value = transmitting ? 25 : 0; break;
        case 0x13: value = transmitting ? 60 : 0; break;
        case 0x14: value = 0; break;
        case 0x15: value = 135; break;  // about 13.8 V
        case 0x16: value = transmitting ? 150 : 10; break;
        default: return ng();
    }
    return answer(byte(command::meter) + byte(sub) + civ::encodeNumber(value, 2));
}

std::string SimulatedRadio::hear(const civ::Frame& frame, std::size_t preamble) {
    if (frame.end != civ::FrameEnd::Complete || frame.to != own || frame.from == own) return {};
    asker = frame.from;
    if (!powered) {  // only a power-on after a wake-up run of FE
        if (frame.command == command::power && frame.dataSize == 1 && frame.data[0] == 0x01 &&
            preamble >= wakeUpPreamble) {
            powered = true;
            return ok();
        }
        return {};
    }
    std::string said = obey(frame.command, frame.data, frame.dataSize);
    return said + takeBroadcasts();
}

std::string SimulatedRadio::selectVfo(std::uint8_t sub) {
    const Vfo before = vfos[selected];
    const auto toBand = [&](int chosen) {
        if (chosen == band) return;
        std::swap(vfos, otherVfos);
        std::swap(selected, otherSelected);
        band = chosen;
    };
    // One receiver: D0 and D1 select VFO A and B, B0 swaps them. Two: the bands.
    switch (sub) {
        case 0x00: case 0x01: selected = sub; break;
        case 0xD0: case 0xD1:
            if (twoReceivers()) {
                toBand(sub - 0xD0);
            } else {
                selected = sub - 0xD0;
            }
            break;
        case 0xD2:
            if (!twoReceivers()) return ng();
            return answer(std::string("\x07\xD2", 2) + byte(static_cast<std::uint8_t>(band)));
        case 0xA0: vfos[1 - selected] = vfos[selected]; break;
        case 0xB0:
            if (twoReceivers()) {
                std::swap(vfos, otherVfos);
                std::swap(selected, otherSelected);
            } else {
                std::swap(vfos[0], vfos[1]);
            }
            break;
        case 0xB1:
            if (!twoReceivers()) return ng();
            if (band == 0) {
                otherVfos = vfos;
                otherSelected = selected;
            } else {
                vfos = otherVfos;
                selected = otherSelected;
            }
            break;
        case 0xC0: case 0xC1:
            if (model.dualWatch != civ::DualWatch::VfoCommand) return ng();
            dualWatch = sub == 0xC1;
            break;
        case 0xC2:
            if (model.dualWatch != civ::DualWatch::VfoCommand) return ng();
            return answer(std::string("\x07\xC2", 2) + byte(dualWatch ? 0x01 : 0x00));
        default: return ng();
    }
    const Vfo& now = vfos[selected];
    if (now.hertz != before.hertz) broadcastFrequency();
    if (now.mode != before.mode || now.filter != before.filter) broadcastMode();
    return ok();
}

// data: -1 to leave the data mode as it is; filter: 0 to leave the filter as it is.
std::string SimulatedRadio::setMode(Vfo& vfo, civ::Mode mode, int filter, int data, bool announce) {
    if ((model.modes & civ::modeBit(static_cast<std::uint8_t>(mode))) == 0) return ng();  // IC-7300: no WFM, no DV
    if (filter != 0 && (filter < 1 || filter > 3)) return ng();
    if (data > dataModes() || (data >= 1 && !canUseData(mode))) return ng();
    const Vfo before = vfo;
    vfo.mode = mode;
    if (filter != 0) vfo.filter = static_cast<std::uint8_t>(filter);
    if (data >= 0) vfo.dataMode = static_cast<std::uint8_t>(data);
    if (!canUseData(mode)) vfo.dataMode = 0;
    if (announce && (vfo.mode != before.mode || vfo.filter != before.filter)) broadcastMode();
    return ok();
}

// 1A 03: the width of the selected filter, as an index into the mode's table of widths.
std::string SimulatedRadio::filterWidth(const std::uint8_t* data, std::size_t size) {
    const Vfo& vfo = vfos[selected];
    const FilterGroup group = groupOf(vfo.mode);
    if (group == Fixed) return ng();  // FM's filters have fixed widths
    unsigned& width = widths[group][vfo.filter - 1];
    if (size == 1) return answer(std::string("\x1A\x03", 2) + civ::encodeNumber(width, 1));
    // SSB and CW: 50 to 3600 Hz; RTTY: 50 to 2700 Hz; AM: 200 Hz to 10 kHz.
    const unsigned widest[] = {40, 40, 31, 49};
    if (size != 2 || bcd(data[1]) > widest[group]) return ng();
    width = bcd(data[1]);
    return ok();
}

// 1A 06: data mode off (00 00) or on with a filter (01 01 to 01 03; D1 to D3 where the model
// has three).
std::string SimulatedRadio::dataMode(const std::uint8_t* data, std::size_t size) {
    Vfo& vfo = vfos[selected];
    if (size == 1) {
        return answer(std::string("\x1A\x06", 2) + byte(vfo.dataMode) + byte(vfo.dataMode ? vfo.filter : 0x00));
    }
    if (size > 3 || data[1] > dataModes()) return ng();
    if (data[1] == 0x00) {
        if (size == 3 && data[2] != 0x00) return ng();
        return setMode(vfo, vfo.mode, 0, 0, true);
    }
    return setMode(vfo, vfo.mode, size == 3 ? data[2] : 0, data[1], true);
}

// 1A 05: a setting item, numbered in two BCD bytes, read without a value or set with one.
std::string SimulatedRadio::settingItem(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || !allBcd(data + 1, 2)) return ng();
    const Item* item = findItem(*civ::decodeNumber(data + 1, 2));
    if (!item) return ng();
    std::string& value = items[item->number];
    const std::string itemBytes(reinterpret_cast<const char*>(data), 3);  // 05 and the number
    if (size == 3) return answer(byte(settingsCommand) + itemBytes + value);
    if (size != 3 + item->size || !item->accepts(data + 3)) return ng();
    value.assign(reinterpret_cast<const char*>(data + 3), item->size);
    return ok();
}

std::string SimulatedRadio::obey(std::uint8_t code, const std::uint8_t* data, std::size_t size) {
    const std::uint8_t sub = size > 0 ? data[0] : 0;
    switch (code) {
        case command::readFrequency:
            return size == 0 ? answer(byte(code) + frequencyBytes(frequency())) : ng();
        case command::readMode:
            return size == 0 ? answer(byte(code) + civ::encodeMode(vfos[selected].mode, vfos[selected].filter)) : ng();
        case command::setFrequency: {
            const auto hertz = tunableFrequency(data, size);
            if (!hertz) return ng();
            const bool changed = *hertz != frequency();
            vfos[selected].hertz = *hertz;
            if (changed) broadcastFrequency();
            return ok();
        }
        case command::setMode: {
            const auto mode = size >= 1 && size <= 2 ? civ::modeOf(data[0]) : std::nullopt;
            if (!mode) return ng();
            return setMode(vfos[selected], *mode, size == 2 ? data[1] : 0, -1, true);
        }
        case command::selectVfo:
            if (size == 0) return ok();  // VFO mode: it is in it already
            return size == 1 ? selectVfo(sub) : ng();
        case command::split:
            if (size == 0) return answer(byte(code) + byte(split ? 0x01 : 0x00));
            if (size != 1) return ng();
            if (sub <= 0x01) {
                split = sub == 0x01;
            } else if (sub >= 0x10 && sub <= 0x12) {
                duplex = sub;
            } else {
                return ng();
            }
            return ok();
        case attenuatorCommand:
            if (size == 0) return answer(byte(code) + byte(attenuator));
            if (size != 1 || (sub != 0x00 && sub != 0x20)) return ng();  // the IC-7300 has one pad
            attenuator = sub;
            if (attenuator != 0) settings[preampSub] = 0;  // the preamplifier and the pad exclude each other
            return ok();
        case command::level:
            if (size == 0 || !among(sub, levelSubs)) return ng();
            if (size == 1) return answer(byte(code) + byte(sub) + civ::encodeNumber(levels[sub], 2));
            if (size == 3 && allBcd(data + 1, 2) && *civ::decodeNumber(data + 1, 2) <= 255) {
                levels[sub] = *civ::decodeNumber(data + 1, 2);
                return ok();
            }
            return ng();
        case command::meter: return size == 1 ? meter(sub) : ng();
        case command::function:
            if ((sub == 0x59 && model.dualWatch == civ::DualWatch::Function) || (sub == 0x5A && model.satellite)) {
                bool& on = sub == 0x59 ? dualWatch : satellite;
                if (size == 1) return answer(byte(code) + byte(sub) + byte(on ? 0x01 : 0x00));
                if (size != 2 || data[1] > 0x01) return ng();
                on = data[1] == 0x01;
                return ok();
            }
            if (size == 0 || !among(sub, settingSubs)) return ng();
            if (size == 1) return answer(byte(code) + byte(sub) + byte(settings[sub]));
            if (size == 2 && data[1] <= 0x03) {
                settings[sub] = data[1];
                if (sub == preampSub && data[1] != 0) attenuator = 0;
                return ok();
            }
            return ng();
        case command::power:
            if (size != 1 || sub > 0x01) return ng();
            powered = sub == 0x01;
            return ok();
        case command::transceiverId:
            return size == 1 && sub == 0x00 ? answer(std::string("\x19\x00", 2) + byte(own)) : ng();
        case settingsCommand:
            switch (size > 0 ? sub : 0xFF) {
                case 0x03: return filterWidth(data, size);
                case 0x05: return settingItem(data, size);
                case 0x06: return dataMode(data, size);
                default: return ng();
            }
        case command::transmit:
            if (size == 0 || sub > 0x01) return ng();
            if (sub == 0x00) {  // PTT
                if (size == 1) return answer(std::string("\x1C\x00", 2) + byte(transmitting ? 0x01 : 0x00));
                if (size != 2 || data[1] > 0x01) return ng();
                transmitting = data[1] == 0x01;
                return ok();
            }
            // The antenna tuner: off, on, or tune now (and be on once tuned).
            if (size == 1) return answer(std::string("\x1C\x01", 2) + byte(tuner));
            if (size != 2 || data[1] > 0x02) return ng();
            tuner = data[1] == 0x00 ? 0x00 : 0x01;
            return ok();
        case command::vfoFrequency: {
            if (size == 0 || sub > 0x01) return ng();
            Vfo& vfo = vfos[sub == 0x00 ? selected : 1 - selected];
            if (size == 1) return answer(byte(code) + byte(sub) + frequencyBytes(vfo.hertz));
            const auto hertz = tunableFrequency(data + 1, size - 1);
            if (!hertz) return ng();
            const bool changed = sub == 0x00 && *hertz != vfo.hertz;
            vfo.hertz = *hertz;
            if (changed) broadcastFrequency();
            return ok();
        }
        case command::vfoMode: {
            if (size == 0 || sub > 0x01) return ng();
            Vfo& vfo = vfos[sub == 0x00 ? selected : 1 - selected];
            if (size == 1) {
                return answer(byte(code) + byte(sub) + byte(static_cast<std::uint8_t>(vfo.mode)) + byte(vfo.dataMode) +
                              byte(vfo.filter));
            }
            const auto mode = size <= 4 ? civ::modeOf(data[1]) : std::nullopt;
            if (!mode || (size >= 3 && data[2] > dataModes()) || (size == 4 && data[3] == 0x00)) return ng();
            return setMode(vfo, *mode, size == 4 ? data[3] : 0, size >= 3 ? data[2] : -1, sub == 0x00);
        }
        default: return ng();
    }
}
