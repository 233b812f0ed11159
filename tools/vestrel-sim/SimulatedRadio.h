#pragma once

#include "Commands.h"
#include "FrameSplitter.h"

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>

// A radio on the bus that keeps its state and answers as a real one does: frequency and mode
// of VFO A and B, VFO selection, split, PTT, levels, meters, functions, its ID and power.
// Every other command is answered NG. It never answers a frame addressed to someone else.
class SimulatedRadio {
public:
    // The session number fixes how its S-meter moves, so that a session plays the same again.
    explicit SimulatedRadio(std::uint8_t address, std::uint32_t session = 1);

    // What the radio sends after hearing a frame on the bus: its answer, then the transceive
    // broadcasts of what the frame changed; empty when it says nothing. preamble is the number
    // of FE before the frame: switched off, the radio wakes only for a power-on command after
    // a long run of them.
    std::string hear(const civ::Frame& frame, std::size_t preamble);

    std::uint8_t address() const { return own; }
    std::uint64_t frequency() const { return vfos[selected].hertz; }

    static constexpr std::size_t wakeUpPreamble = 7;  // FE bytes that wake a radio switched off

private:
    struct Vfo {
        std::uint64_t hertz;
        civ::Mode mode;
        std::uint8_t filter;
        bool dataMode;
    };

    std::string answer(const std::string& body) const;
    std::string ok() const;
    std::string ng() const;
    std::string frequencyBroadcast() const;
    std::string modeBroadcast() const;
    std::string meter(std::uint8_t sub);
    std::string obey(std::uint8_t code, const std::uint8_t* data, std::size_t size);

    std::uint8_t own;
    std::uint8_t asker = 0;  // who sent the frame being answered
    std::array<Vfo, 2> vfos;
    int selected = 0;
    bool split = false;
    std::uint8_t duplex = 0x10;  // simplex
    bool transmitting = false;
    bool powered = true;
    std::map<std::uint8_t, unsigned> levels;       // 14 xx
    std::map<std::uint8_t, std::uint8_t> settings;  // 16 xx
    unsigned sMeter = 120;
    std::mt19937 random;
};
