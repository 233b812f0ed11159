/*
 * Produces a repeatable CI-V session one message at a time. Each call to next() first hands back
 * any answer that the previous request left in pendingReply, so a request and its answer always
 * arrive on consecutive calls. Otherwise chooseStep rolls for the next step. Polls, sets and
 * unknown commands store the radio's answer for the following call. Tuning and sets change hertz,
 * mode and filter, which later answers and broadcasts then report.
 */
#include "CivTraffic.h"

#include "Bcd.h"
#include "Codes.h"
#include "Commands.h"

using civ::encodeFrame;
namespace command = civ::command;

namespace {

struct Band {
    std::uint64_t low, high;
};
// Amateur bands that the radio (an IC-7300, 0.030 to 74.800 MHz) tunes.
const Band bands[] = {{1800000, 2000000},   {3500000, 3800000},   {7000000, 7200000},
                      {10100000, 10150000}, {14000000, 14350000}, {18068000, 18168000},
                      {21000000, 21450000}, {24890000, 24990000}, {28000000, 29700000},
                      {50000000, 54000000}, {70000000, 70500000}};

// Drawn from by the Unknown step; the radio refuses these with NG.
constexpr std::uint8_t unknownCommands[] = {0x2F, 0x3A, 0x4C, 0x7E};

}  // namespace

CivTraffic::CivTraffic(std::uint32_t session, std::uint8_t radioAddress)
    : random(session), radio(radioAddress) {}

std::string CivTraffic::frequencyBytes() const { return civ::encodeFrequency(hertz); }

// A roll out of 100: 0 to 34 polls the frequency, 35 to 59 polls the mode, 60 to 74 tunes, 75 to
// 82 sets a frequency, 83 to 86 sets a mode, 87 to 93 sends an unknown command, 94 to 97 collides
// and 98 to 99 wakes again. Once a tuning run has begun, it continues until its steps are spent.
CivTraffic::Step CivTraffic::chooseStep() {
    if (!awake) return Step::Wake;
    if (tuningSteps > 0) return Step::Tune;
    const std::uint32_t roll = below(100);
    if (roll < 35) return Step::PollFrequency;
    if (roll < 60) return Step::PollMode;
    if (roll < 75) return Step::Tune;
    if (roll < 83) return Step::SetFrequency;
    if (roll < 87) return Step::SetMode;
    if (roll < 94) return Step::Unknown;
    if (roll < 98) return Step::Collision;
    return Step::Wake;
}

CivTraffic::Message CivTraffic::next() {
    if (!pendingReply.empty()) {  // the radio answers the controller's last request
        // The answer is followed by 40 to 119 ms of quiet.
        Message reply{pendingReply, 40 + static_cast<int>(below(80))};
        pendingReply.clear();
        return reply;
    }
    // Requests leave 5 to 14 ms before the answer that follows them.
    const int quickReply = 5 + static_cast<int>(below(10));
    switch (chooseStep()) {
        case Step::Wake: {
            awake = true;
            // 20 to 79 preamble bytes come ahead of the frequency read.
            std::string wake(20 + below(60), char(civ::preamble));
            wake += encodeFrame(radio, civ::controller, {char(command::readFrequency)});
            pendingReply = encodeFrame(civ::controller, radio, char(command::readFrequency) + frequencyBytes());
            return {wake, quickReply};
        }
        case Step::PollFrequency:
            pendingReply = encodeFrame(civ::controller, radio, char(command::readFrequency) + frequencyBytes());
            return {encodeFrame(radio, civ::controller, {char(command::readFrequency)}), quickReply};
        case Step::PollMode:
            pendingReply = encodeFrame(civ::controller, radio, {char(command::readMode), char(mode), char(filter)});
            return {encodeFrame(radio, civ::controller, {char(command::readMode)}), quickReply};
        case Step::Tune: {
            if (tuningSteps == 0) {  // a turn of the knob, one way
                // A run lasts 3 to 14 broadcasts, all in the same direction.
                tuningSteps = 3 + static_cast<int>(below(12));
                tuningUp = below(2) != 0;
            }
            --tuningSteps;
            // Each step moves 10 to 500 Hz in multiples of 10 Hz.
            const std::uint64_t step = 10 * (1 + below(50));
            hertz = tuningUp ? hertz + step : hertz - step;
            return {encodeFrame(civ::everyone, radio, char(command::transceiveFrequency) + frequencyBytes()),
                    20 + static_cast<int>(below(40))};
        }
        case Step::SetFrequency: {
            const Band& band = bands[below(sizeof bands / sizeof bands[0])];
            // A whole number of 100 Hz steps into the band. For 14000000 to 14350000, below(3500)
            // gives 0 to 3499, so hertz runs from 14000000 to 14349900 and never reaches the upper
            // edge.
            hertz = band.low + below(static_cast<std::uint32_t>((band.high - band.low) / 100)) * 100;
            pendingReply = encodeFrame(civ::controller, radio, {char(civ::ok)});
            return {encodeFrame(radio, civ::controller, char(command::setFrequency) + frequencyBytes()),
                    quickReply};
        }
        case Step::SetMode:
            mode = static_cast<std::uint8_t>(below(6));  // LSB USB AM CW RTTY FM
            filter = static_cast<std::uint8_t>(1 + below(3));
            pendingReply = encodeFrame(civ::controller, radio, {char(civ::ok)});
            return {encodeFrame(radio, civ::controller, {char(command::setMode), char(mode), char(filter)}),
                    quickReply};
        case Step::Unknown:
            pendingReply = encodeFrame(civ::controller, radio, {char(civ::ng)});
            return {encodeFrame(radio, civ::controller, {char(unknownCommands[below(4)])}), quickReply};
        case Step::Collision: {
            // Two senders at once: the frame is cut off and the jammer tells everyone.
            const std::string whole =
                encodeFrame(radio, civ::controller, char(command::setFrequency) + frequencyBytes());
            // below(size - 4) gives 0 to size - 5, so 3 to size - 2 bytes are kept and at least
            // the last two bytes are always lost.
            std::string cut = whole.substr(0, 3 + below(static_cast<std::uint32_t>(whole.size() - 4)));
            cut += std::string(3, char(civ::jammer));
            // No pendingReply is set, so the next call rolls a fresh step.
            return {cut, 50 + static_cast<int>(below(50))};
        }
    }
    return {};
}
