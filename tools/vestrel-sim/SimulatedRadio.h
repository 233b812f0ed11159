#pragma once

#include "Bcd.h"
#include "Commands.h"
#include "FrameSplitter.h"
#include "Models.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

// A radio on the bus, an IC-7300 unless another model is given, that keeps its state and
// answers as a real one does: frequency and mode of VFO A and B (only what the model tunes,
// in the model's frequency length and modes), VFO selection, exchange and copy, split, PTT,
// levels, meters, functions, attenuator, antenna tuner, IF filter widths, data mode (D1 to D3
// where the model has them), the setting items that controllers read and set (CW sideband,
// reference adjust, clock, VOX delay), its ID and power. A model with two receivers keeps a
// main and a sub band, each with VFO A and B (07 D0, D1, the selection read with D2, exchanged
// with B0, the main copied to the sub with B1) with dual watch and satellite mode where the
// model has them. Every other command is answered NG. It
// never answers a frame addressed to someone else.
class SimulatedRadio {
public:
    // The session number fixes how its S-meter moves, so that a session plays the same again.
    // With transceive off (a menu setting of the radio) it broadcasts nothing.
    // model: null for an IC-7300.
    explicit SimulatedRadio(std::uint8_t address, std::uint32_t session = 1, bool transceive = true,
                            const civ::Model* model = nullptr);

    // What the radio sends after hearing a frame on the bus: its answer, then the transceive
    // broadcasts of what the frame changed (the bus holds them back until the wire is quiet);
    // empty when it says nothing. preamble is the number of FE before the frame: switched
    // off, the radio wakes only for a power-on command after a long run of them.
    std::string hear(const civ::Frame& frame, std::size_t preamble);

    std::uint8_t address() const { return own; }
    std::uint64_t frequency() const { return vfos[selected].hertz; }

    static constexpr std::size_t wakeUpPreamble = 7;  // FE bytes that wake a radio switched off
    static constexpr std::uint64_t lowestHertz = 30'000;      // the IC-7300's receive range
    static constexpr std::uint64_t highestHertz = 74'800'000;

private:
    struct Vfo {
        std::uint64_t hertz;
        civ::Mode mode;
        std::uint8_t filter;
        std::uint8_t dataMode;  // 0 off, 1 to 3 D1 to D3
    };
    // Modes whose IF filters share one table of widths.
    enum FilterGroup { Ssb, Cw, Rtty, Am, Fixed };

    static FilterGroup groupOf(civ::Mode mode);
    static bool canUseData(civ::Mode mode);

    std::string answer(const std::string& body) const;
    std::string ok() const;
    std::string ng() const;
    std::string takeBroadcasts();
    void broadcastFrequency() { frequencyToTell = transceive; }
    void broadcastMode() { modeToTell = transceive; }
    std::string meter(std::uint8_t sub);
    std::string obey(std::uint8_t code, const std::uint8_t* data, std::size_t size);
    std::string selectVfo(std::uint8_t sub);
    std::string setMode(Vfo& vfo, civ::Mode mode, int filter, int data, bool announce);
    std::string filterWidth(const std::uint8_t* data, std::size_t size);
    std::string dataMode(const std::uint8_t* data, std::size_t size);
    std::string settingItem(const std::uint8_t* data, std::size_t size);
    std::optional<std::uint64_t> tunableFrequency(const std::uint8_t* data, std::size_t size) const;
    std::string frequencyBytes(std::uint64_t hertz) const { return civ::encodeFrequency(hertz, model.frequencyBytes); }
    bool twoReceivers() const { return model.bands != civ::Bands::None; }
    std::uint8_t dataModes() const { return model.dataModes == 3 ? 3 : 1; }

    const civ::Model& model;
    std::uint8_t own;
    bool transceive;
    std::uint8_t asker = 0;  // who sent the frame being answered
    bool frequencyToTell = false;  // changed since the last broadcast
    bool modeToTell = false;
    std::array<Vfo, 2> vfos;  // of the selected band
    int selected = 0;
    // With two receivers: the band not selected, and which band is selected (0 main, 1 sub).
    std::array<Vfo, 2> otherVfos;
    int otherSelected = 0;
    int band = 0;
    bool split = false;
    std::uint8_t duplex = 0x10;  // simplex
    bool transmitting = false;
    bool dualWatch = false;
    bool satellite = false;
    bool powered = true;
    std::uint8_t attenuator = 0x00;  // 00 off, 20 the 20 dB pad
    std::uint8_t tuner = 0x00;       // 00 off, 01 on
    // The width index of FIL1 to FIL3 for each group but the fixed (FM) filters.
    std::array<std::array<unsigned, 3>, 4> widths;
    std::map<std::uint8_t, unsigned> levels;       // 14 xx
    std::map<std::uint8_t, std::uint8_t> settings;  // 16 xx
    std::map<unsigned, std::string> items;          // 1A 05 item: its value bytes
    unsigned sMeter = 120;
    std::mt19937 random;
};
