#include "SimulatedRadio.h"

#include "Bcd.h"
#include "Codes.h"

namespace command = civ::command;

namespace {
const std::uint8_t levelSubs[] = {0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                  0x0C, 0x0D, 0x0E, 0x0F, 0x12, 0x15, 0x16, 0x17};
const std::uint8_t settingSubs[] = {0x02, 0x12, 0x22, 0x40, 0x41, 0x42, 0x43, 0x44,
                                    0x45, 0x46, 0x47, 0x48, 0x50};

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

std::string byte(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }
}  // namespace

SimulatedRadio::SimulatedRadio(std::uint8_t address, std::uint32_t session)
    : own(address),
      vfos{{{14074000, civ::Mode::USB, 1, false}, {7074000, civ::Mode::LSB, 1, false}}},
      random(session) {
    for (std::uint8_t sub : levelSubs) levels[sub] = 128;
    for (std::uint8_t sub : settingSubs) settings[sub] = 0;
    settings[0x12] = 0x02;  // AGC mid
}

std::string SimulatedRadio::answer(const std::string& body) const { return civ::encodeFrame(asker, own, body); }
std::string SimulatedRadio::ok() const { return answer(byte(civ::ok)); }
std::string SimulatedRadio::ng() const { return answer(byte(civ::ng)); }

std::string SimulatedRadio::frequencyBroadcast() const {
    return civ::encodeFrame(civ::everyone, own, byte(command::transceiveFrequency) + civ::encodeFrequency(frequency()));
}

std::string SimulatedRadio::modeBroadcast() const {
    const Vfo& vfo = vfos[selected];
    return civ::encodeFrame(civ::everyone, own, byte(command::transceiveMode) + civ::encodeMode(vfo.mode, vfo.filter));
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
    return obey(frame.command, frame.data, frame.dataSize);
}

std::string SimulatedRadio::obey(std::uint8_t code, const std::uint8_t* data, std::size_t size) {
    const std::uint8_t sub = size > 0 ? data[0] : 0;
    switch (code) {
        case command::readFrequency:
            return size == 0 ? answer(byte(code) + civ::encodeFrequency(frequency())) : ng();
        case command::readMode:
            return size == 0 ? answer(byte(code) + civ::encodeMode(vfos[selected].mode, vfos[selected].filter)) : ng();
        case command::setFrequency: {
            const auto hertz = size >= 4 && size <= 6 ? civ::decodeFrequency(data, size) : std::nullopt;
            if (!hertz) return ng();
            const bool changed = *hertz != frequency();
            vfos[selected].hertz = *hertz;
            return ok() + (changed ? frequencyBroadcast() : "");
        }
        case command::setMode: {
            const auto mode = size >= 1 && size <= 2 ? civ::modeOf(data[0]) : std::nullopt;
            if (!mode || (size == 2 && (data[1] < 1 || data[1] > 3))) return ng();
            vfos[selected].mode = *mode;
            if (size == 2) vfos[selected].filter = data[1];
            return ok() + modeBroadcast();
        }
        case command::selectVfo: {
            const std::uint64_t before = frequency();
            if (size == 0) return ok();  // VFO mode: it is in it already
            if (size != 1) return ng();
            switch (sub) {
                case 0x00: case 0xD0: selected = 0; break;
                case 0x01: case 0xD1: selected = 1; break;
                case 0xA0: vfos[1 - selected] = vfos[selected]; break;
                case 0xB0: std::swap(vfos[0], vfos[1]); break;
                default: return ng();
            }
            return ok() + (frequency() != before ? frequencyBroadcast() + modeBroadcast() : "");
        }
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
            if (size == 0 || !among(sub, settingSubs)) return ng();
            if (size == 1) return answer(byte(code) + byte(sub) + byte(settings[sub]));
            if (size == 2 && data[1] <= 0x03) {
                settings[sub] = data[1];
                return ok();
            }
            return ng();
        case command::power:
            if (size != 1 || sub > 0x01) return ng();
            powered = sub == 0x01;
            return ok();
        case command::transceiverId:
            return size == 1 && sub == 0x00 ? answer(std::string("\x19\x00", 2) + byte(own)) : ng();
        case command::transmit:
            if (size == 0 || sub != 0x00) return ng();
            if (size == 1) return answer(std::string("\x1C\x00", 2) + byte(transmitting ? 0x01 : 0x00));
            if (size == 2 && data[1] <= 0x01) {
                transmitting = data[1] == 0x01;
                return ok();
            }
            return ng();
        case command::vfoFrequency: {
            if (size == 0 || sub > 0x01) return ng();
            Vfo& vfo = vfos[sub == 0x00 ? selected : 1 - selected];
            if (size == 1) return answer(byte(code) + byte(sub) + civ::encodeFrequency(vfo.hertz));
            const auto hertz = size >= 5 && size <= 7 ? civ::decodeFrequency(data + 1, size - 1) : std::nullopt;
            if (!hertz) return ng();
            const bool changed = sub == 0x00 && *hertz != vfo.hertz;
            vfo.hertz = *hertz;
            return ok() + (changed ? frequencyBroadcast() : "");
        }
        case command::vfoMode: {
            if (size == 0 || sub > 0x01) return ng();
            Vfo& vfo = vfos[sub == 0x00 ? selected : 1 - selected];
            if (size == 1) {
                return answer(byte(code) + byte(sub) + byte(static_cast<std::uint8_t>(vfo.mode)) +
                              byte(vfo.dataMode ? 0x01 : 0x00) + byte(vfo.filter));
            }
            const auto mode = size <= 4 ? civ::modeOf(data[1]) : std::nullopt;
            if (!mode || (size >= 3 && data[2] > 0x01) || (size == 4 && (data[3] < 1 || data[3] > 3))) return ng();
            vfo.mode = *mode;
            if (size >= 3) vfo.dataMode = data[2] == 0x01;
            if (size == 4) vfo.filter = data[3];
            return ok() + (sub == 0x00 ? modeBroadcast() : "");
        }
        default: return ng();
    }
}
