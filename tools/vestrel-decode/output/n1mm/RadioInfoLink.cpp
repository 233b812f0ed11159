#include "RadioInfoLink.h"

#include "Text.h"
#include "UdpSender.h"

#include <algorithm>
#include <array>

namespace {

constexpr double resendAfter = 10;   // seconds: listeners take silence for a lost logger
constexpr double silentAfter = 10;   // seconds without a frame: the radio is not connected
// Seconds a frequency waits for its mode before a radio is first told of: its controller or
// the radio itself tells the mode soon after, and a logger's first RadioInfo should carry it.
constexpr double modeWait = 2;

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

// Text as XML 1.0 takes it in an element: markup escaped, control characters left out, and a
// byte that is not UTF-8 (a name given in another code page) as U+FFFD, so that the datagram
// is always well formed.
void putXmlEscaped(std::string& out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = civ::plainUtf8Length(text, at);
            if (length > 0) {
                out.append(text.substr(at, length));
                at += length;
            } else {
                out += "\xEF\xBF\xBD";
                ++at;
            }
            continue;
        }
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
        }
        ++at;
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
            Radio heard;
            heard.number = numberFor(state.address);
            radios.push_back(std::move(heard));
            radio = &radios.back();
        }
        if (state.frequencyHz && !radio->state.frequencyHz) radio->frequencyAt = steadySeconds();
        radio->state = state;
        radio->connected = true;
        radio->changed = true;
    }

    // A radio is told of once its frequency is known (a RadioInfo without one would send a
    // band decoder to no band at all), with its mode or after modeWait without it.
    void serve(double now, const std::vector<Wait>&, const Summary&) override {
        for (Radio& radio : radios) {
            if (!ready(radio, now)) continue;
            const double heardAt = lastHeard[radio.state.address];
            if (radio.connected && heardAt >= 0 && now - heardAt >= silentAfter) {
                radio.connected = false;
                radio.changed = true;
            }
            if (now >= radio.sentAt + resendAfter) {
                send(radio, now);
            } else if (radio.changed) {
                radio.changed = false;
                if (packet(radio) != radio.sent) send(radio, now);  // a filter alone is not in it
            }
        }
    }

    double nextDeadline() const override {
        double next = -1;
        const auto sooner = [&](double at) {
            if (next < 0 || at < next) next = at;
        };
        for (const Radio& radio : radios) {
            if (!radio.state.frequencyHz) continue;
            if (!ready(radio, steadySeconds())) {
                sooner(radio.frequencyAt + modeWait);
                continue;
            }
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
            if (!radio.state.frequencyHz) continue;
            radio.connected = false;
            send(radio, now);
        }
    }

    const std::string& fatal() const override { return noReason; }

private:
    struct Radio {
        civ::RadioState state;
        int number = 0;
        bool connected = true;
        bool changed = true;
        double sentAt = -1e9;
        double frequencyAt = 0;  // when its frequency was first known
        std::string sent;  // the last datagram
    };

    static bool ready(const Radio& radio, double now) {
        if (!radio.state.frequencyHz) return false;
        return radio.state.mode || !radio.sent.empty() || now >= radio.frequencyAt + modeWait;
    }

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

    // N1MM's own layout of the datagram, tag for tag. The transmit frequency is the unselected
    // VFO's in split, else the receive frequency.
    std::string packet(const Radio& radio) const {
        const civ::RadioState& state = radio.state;
        const std::string tens = std::to_string(state.frequencyHz.value_or(0) / 10);
        const std::string txTens = std::to_string(state.transmitFrequencyHz().value_or(state.frequencyHz.value_or(0)) / 10);
        const std::string number = std::to_string(radio.number);
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RadioInfo><app>Vestrel</app><StationName>";
        putXmlEscaped(xml, settings.station);
        xml += "</StationName><RadioNr>" + number + "</RadioNr><Freq>" + tens + "</Freq><TXFreq>" + txTens +
               "</TXFreq><Mode>" + n1mmMode(state) +
               "</Mode><OpCall/><IsRunning>False</IsRunning><FocusEntry>0</FocusEntry><Antenna>-1</Antenna>"
               "<Rotors/><FocusRadioNr>" + number + "</FocusRadioNr><IsStereo>False</IsStereo><IsSplit>" +
               trueFalse(state.split.value_or(false)) + "</IsSplit><ActiveRadioNr>" + number +
               "</ActiveRadioNr><IsTransmitting>" + trueFalse(state.ptt.value_or(false)) +
               "</IsTransmitting><FunctionKeyCaption/><RadioName>";
        const std::string& name = names.of(state.address);
        putXmlEscaped(xml, name.empty() ? std::string_view("radio") : std::string_view(name));
        xml += "</RadioName><AuxAntSelected>-1</AuxAntSelected><AuxAntSelectedName/><IsConnected>";
        xml += trueFalse(radio.connected);
        xml += "</IsConnected></RadioInfo>";
        return xml;
    }

    void send(Radio& radio, double now) {
        radio.sent = packet(radio);
        sender.send(radio.sent);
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
