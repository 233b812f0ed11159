#include "RadioInfoLink.h"

#include "UdpSender.h"

#include <algorithm>
#include <array>

namespace {

constexpr double resendAfter = 10;   // seconds: listeners take silence for a lost logger
constexpr double silentAfter = 10;   // seconds without a frame: the radio is not connected

// N1MM's words for the modes; data modes as the logger shows them.
const char* n1mmMode(const civ::RadioState& state) {
    if (!state.mode) return "";
    const bool data = state.dataMode && std::string_view(*state.dataMode) != "off";
    switch (*state.mode) {
        case civ::Mode::LSB: return data ? "LSB-D" : "LSB";
        case civ::Mode::USB: return data ? "USB-D" : "USB";
        case civ::Mode::AM: return data ? "AM-D" : "AM";
        case civ::Mode::CW:
        case civ::Mode::CWR: return "CW";
        case civ::Mode::RTTY:
        case civ::Mode::RTTYR: return "RTTY";
        case civ::Mode::FM:
        case civ::Mode::WFM: return data ? "FM-D" : "FM";
        case civ::Mode::DV: return "DV";
    }
    return "";
}

void putXmlEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) out += c;  // XML 1.0 has no controls
        }
    }
}

const char* trueFalse(bool value) { return value ? "True" : "False"; }

class RadioInfoLink : public StationLink {
public:
    RadioInfoLink(const RadioInfoSettings& settings, const civ::AddressNames& names)
        : settings(settings), names(names), sender(settings.host, settings.port) {}

    void event(std::string_view) override {}

    void heard(std::uint8_t address) override {
        lastHeard[address] = steadySeconds();
        Radio* radio = find(address);
        if (radio && !radio->connected) {
            radio->connected = true;
            radio->changed = true;
        }
    }

    void radio(const civ::RadioState& state, std::string_view) override {
        Radio* radio = find(state.address);
        if (!radio) {
            radios.push_back(Radio{state, numberFor(state.address)});
            radio = &radios.back();
        }
        radio->state = state;
        radio->connected = true;
        radio->changed = true;
    }

    void serve(double now, const std::vector<Wait>&, const Summary&) override {
        for (Radio& radio : radios) {
            const double heardAt = lastHeard[radio.state.address];
            if (radio.connected && heardAt >= 0 && now - heardAt >= silentAfter) {
                radio.connected = false;
                radio.changed = true;
            }
            if (radio.changed || now - radio.sentAt >= resendAfter) send(radio, now);
        }
    }

    double nextDeadline() const override {
        double next = -1;
        const auto sooner = [&](double at) {
            if (next < 0 || at < next) next = at;
        };
        for (const Radio& radio : radios) {
            if (radio.changed) sooner(0);
            sooner(radio.sentAt + resendAfter);
            const double heardAt = lastHeard[radio.state.address];
            if (radio.connected && heardAt >= 0) sooner(heardAt + silentAfter);
        }
        return next;
    }

    // The logger learns that the radios are gone with the program.
    void finish(const Summary&) override {
        const double now = steadySeconds();
        for (Radio& radio : radios) {
            radio.connected = false;
            send(radio, now);
        }
    }

    const std::string& fatal() const override { return noReason; }

private:
    struct Radio {
        civ::RadioState state;
        int number;
        bool connected = true;
        bool changed = true;
        double sentAt = -1e9;
    };

    Radio* find(std::uint8_t address) {
        const auto radio = std::find_if(radios.begin(), radios.end(),
                                        [&](const Radio& r) { return r.state.address == address; });
        return radio == radios.end() ? nullptr : &*radio;
    }

    // The user's number, else the next one no radio has, in the order the radios were heard.
    int numberFor(std::uint8_t address) const {
        for (const auto& [radio, number] : settings.radioNumbers) {
            if (radio == address) return number;
        }
        const auto taken = [&](int number) {
            const auto given = std::any_of(settings.radioNumbers.begin(), settings.radioNumbers.end(),
                                           [&](const auto& pair) { return pair.second == number; });
            const auto used = std::any_of(radios.begin(), radios.end(), [&](const Radio& r) { return r.number == number; });
            return given || used;
        };
        int number = 1;
        while (taken(number)) ++number;
        return number;
    }

    void send(Radio& radio, double now) {
        const civ::RadioState& state = radio.state;
        const std::string tens = state.frequencyHz ? std::to_string(*state.frequencyHz / 10) : "0";
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RadioInfo><app>Vestrel</app><StationName>";
        putXmlEscaped(xml, settings.station);
        xml += "</StationName><RadioNr>" + std::to_string(radio.number) + "</RadioNr><Freq>" + tens +
               "</Freq><TXFreq>" + tens + "</TXFreq><Mode>" + n1mmMode(state) +
               "</Mode><OpCall/><IsRunning>False</IsRunning><FocusEntry>0</FocusEntry><Antenna>-1</Antenna>"
               "<Rotors/><FocusRadioNr>" +
               std::to_string(radio.number) + "</FocusRadioNr><IsStereo>False</IsStereo><IsSplit>" +
               trueFalse(state.split.value_or(false)) + "</IsSplit><ActiveRadioNr>" + std::to_string(radio.number) +
               "</ActiveRadioNr><IsTransmitting>" + trueFalse(state.ptt.value_or(false)) +
               "</IsTransmitting><FunctionKeyCaption/><RadioName>";
        putXmlEscaped(xml, names.of(state.address).empty() ? "radio" : names.of(state.address));
        xml += "</RadioName><AuxAntSelected>-1</AuxAntSelected><AuxAntSelectedName/><IsConnected>";
        xml += trueFalse(radio.connected);
        xml += "</IsConnected></RadioInfo>";
        sender.send(xml);
        radio.sentAt = now;
        radio.changed = false;
    }

    RadioInfoSettings settings;
    const civ::AddressNames& names;
    UdpSender sender;
    std::vector<Radio> radios;
    std::array<double, 256> lastHeard = [] {
        std::array<double, 256> times{};
        times.fill(-1);
        return times;
    }();
    std::string noReason;
};

}  // namespace

std::unique_ptr<StationLink> makeRadioInfoLink(const RadioInfoSettings& settings, const civ::AddressNames& names) {
    return std::make_unique<RadioInfoLink>(settings, names);
}
