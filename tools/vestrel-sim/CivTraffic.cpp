#include "CivTraffic.h"

namespace {

struct Band {
    std::uint64_t low, high;
};
// Amateur bands a radio is likely to be found on.
const Band bands[] = {{1800000, 2000000},   {3500000, 3800000},   {7000000, 7200000},
                      {10100000, 10150000}, {14000000, 14350000}, {18068000, 18168000},
                      {21000000, 21450000}, {28000000, 29700000}, {50000000, 54000000},
                      {144000000, 146000000}, {430000000, 440000000}};

constexpr std::uint8_t unknownCommands[] = {0x2F, 0x3A, 0x4C, 0x7E};

}  // namespace

CivTraffic::CivTraffic(std::uint32_t session, std::uint8_t radioAddress)
    : random(session), radio(radioAddress) {}

std::string CivTraffic::frame(std::uint8_t to, std::uint8_t from, const std::string& body) const {
    std::string bytes{char(Civ::preamble), char(Civ::preamble), char(to), char(from)};
    bytes += body;
    bytes.push_back(char(Civ::endOfMessage));
    return bytes;
}

// Ten BCD digits, least significant pair first: 14.074000 MHz is 00 40 07 14 00.
std::string CivTraffic::frequencyBytes() const {
    std::string bytes;
    std::uint64_t rest = hertz;
    for (int pair = 0; pair < 5; ++pair) {
        const auto low = static_cast<unsigned>(rest % 10);
        const auto high = static_cast<unsigned>(rest / 10 % 10);
        bytes.push_back(static_cast<char>(high << 4 | low));
        rest /= 100;
    }
    return bytes;
}

CivTraffic::Step CivTraffic::chooseStep() {
    if (!awake) return Step::Wake;
    if (tuningSteps > 0) return Step::Tune;
    const std::uint32_t roll = below(100);
    if (roll < 35) return Step::PollFrequency;
    if (roll < 60) return Step::PollMode;
    if (roll < 75) return Step::Tune;
    if (roll < 87) return Step::SetFrequency;
    if (roll < 94) return Step::Unknown;
    if (roll < 98) return Step::Collision;
    return Step::Wake;
}

CivTraffic::Message CivTraffic::next() {
    if (!pendingReply.empty()) {  // the radio answers the controller's last request
        Message reply{pendingReply, 40 + static_cast<int>(below(80))};
        pendingReply.clear();
        return reply;
    }
    const int quickReply = 5 + static_cast<int>(below(10));
    switch (chooseStep()) {
        case Step::Wake: {
            awake = true;
            std::string wake(20 + below(60), char(Civ::preamble));
            wake += frame(radio, Civ::controller, {char(Civ::readFrequency)});
            pendingReply = frame(Civ::controller, radio, char(Civ::readFrequency) + frequencyBytes());
            return {wake, quickReply};
        }
        case Step::PollFrequency:
            pendingReply = frame(Civ::controller, radio, char(Civ::readFrequency) + frequencyBytes());
            return {frame(radio, Civ::controller, {char(Civ::readFrequency)}), quickReply};
        case Step::PollMode: {
            const char filter = static_cast<char>(1 + below(3));
            pendingReply = frame(Civ::controller, radio, {char(Civ::readMode), char(mode), filter});
            return {frame(radio, Civ::controller, {char(Civ::readMode)}), quickReply};
        }
        case Step::Tune: {
            if (tuningSteps == 0) {  // a turn of the knob, one way
                tuningSteps = 3 + static_cast<int>(below(12));
                tuningUp = below(2) != 0;
            }
            --tuningSteps;
            const std::uint64_t step = 10 * (1 + below(50));
            hertz = tuningUp ? hertz + step : hertz - step;
            return {frame(Civ::everyone, radio, char(Civ::transceiveFrequency) + frequencyBytes()),
                    20 + static_cast<int>(below(40))};
        }
        case Step::SetFrequency: {
            const Band& band = bands[below(sizeof bands / sizeof bands[0])];
            hertz = band.low + below(static_cast<std::uint32_t>((band.high - band.low) / 100)) * 100;
            mode = static_cast<std::uint8_t>(below(6));  // LSB USB AM CW RTTY FM
            pendingReply = frame(Civ::controller, radio, {char(Civ::ok)});
            return {frame(radio, Civ::controller, char(Civ::setFrequency) + frequencyBytes()),
                    quickReply};
        }
        case Step::Unknown:
            pendingReply = frame(Civ::controller, radio, {char(Civ::ng)});
            return {frame(radio, Civ::controller, {char(unknownCommands[below(4)])}), quickReply};
        case Step::Collision: {
            // Two senders at once: the frame is cut off and the jammer tells everyone.
            const std::string whole =
                frame(radio, Civ::controller, char(Civ::setFrequency) + frequencyBytes());
            std::string cut = whole.substr(0, 3 + below(static_cast<std::uint32_t>(whole.size() - 4)));
            cut += std::string(3, char(Civ::jammer));
            return {cut, 50 + static_cast<int>(below(50))};
        }
    }
    return {};
}
