#include "CivTraffic.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool isBcd(unsigned char byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }

// A frequency's BCD bytes, least significant first, as its decimal digits.
std::string hexDigits(const Bytes& data) {
    static const char digits[] = "0123456789";
    std::string text;
    for (auto at = data.rbegin(); at != data.rend(); ++at) {
        text += digits[*at >> 4];
        text += digits[*at & 0x0F];
    }
    return text;
}

// What one message on the bus turned out to be, or why it is not a CI-V message.
struct Parsed {
    std::string kind;  // "frame", "collision" or the fault
    unsigned char to = 0, from = 0, command = 0;
    Bytes data;
};

Parsed fault(const char* kind) {
    Parsed parsed;
    parsed.kind = kind;
    return parsed;
}

Parsed parse(const Bytes& message) {
    std::size_t at = 0;
    while (at < message.size() && message[at] == 0xFE) ++at;
    if (at < 2) return fault("no preamble");
    if (message.size() >= 3 && Bytes(message.end() - 3, message.end()) == Bytes{0xFC, 0xFC, 0xFC}) {
        for (unsigned char byte : message) {
            if (byte == 0xFD) return fault("collision with an end of message");
        }
        return fault("collision");
    }
    if (message.back() != 0xFD || message.size() < at + 4) return fault("no end of message");
    Parsed frame{"frame", message[at], message[at + 1], message[at + 2],
                 Bytes(message.begin() + at + 3, message.end() - 1)};
    for (unsigned char byte : frame.data) {
        if (byte >= 0xFA) return fault("framing code inside a frame");
    }
    return frame;
}

std::string check(const Parsed& frame, unsigned char radio) {
    const bool toRadio = frame.to == radio && frame.from == 0xE0;
    const bool fromRadio = (frame.to == 0xE0 || frame.to == 0x00) && frame.from == radio;
    if (!toRadio && !fromRadio) return "addresses";
    const auto frequency = [&] {
        if (frame.data.size() != 5) return false;
        for (unsigned char byte : frame.data) {
            if (!isBcd(byte)) return false;
        }
        return true;
    };
    switch (frame.command) {
        case 0x00: return frame.to == 0x00 && frequency() ? "transceive" : "bad transceive";
        case 0x03: return toRadio ? (frame.data.empty() ? "poll frequency" : "bad poll")
                                  : (frequency() ? "frequency" : "bad frequency");
        case 0x04:
            if (toRadio) return frame.data.empty() ? "poll mode" : "bad poll";
            return frame.data.size() == 2 && frame.data[0] <= 0x05 && frame.data[1] >= 1 &&
                           frame.data[1] <= 3
                       ? "mode"
                       : "bad mode";
        case 0x05: return toRadio && frequency() ? "set frequency" : "bad set";
        case 0x06:
            return toRadio && frame.data.size() == 2 && frame.data[0] <= 0x05 && frame.data[1] >= 1 &&
                           frame.data[1] <= 3
                       ? "set mode"
                       : "bad set";
        case 0xFB: return fromRadio && frame.data.empty() ? "ok" : "bad ok";
        case 0xFA: return fromRadio && frame.data.empty() ? "ng" : "bad ng";
        default: return toRadio && frame.data.empty() ? "unknown command" : "bad command";
    }
}

TEST(CivTraffic, EveryMessageIsWellFormedAndEveryKindOccurs) {
    CivTraffic traffic(7, 0x94);
    std::map<std::string, int> seen;
    std::string lastRequest;
    for (int i = 0; i < 3000; ++i) {
        const CivTraffic::Message message = traffic.next();
        ASSERT_GT(message.quietMilliseconds, 0);
        const Parsed parsed = parse(toBytes(message.bytes));
        ASSERT_TRUE(parsed.kind == "frame" || parsed.kind == "collision")
            << parsed.kind << " in message " << i;
        const std::string kind = parsed.kind == "frame" ? check(parsed, 0x94) : "collision";
        ASSERT_EQ(kind.rfind("bad", 0), std::string::npos) << kind << " in message " << i;
        ++seen[kind];
        if (kind.find("poll") == 0 || kind.find("set") == 0 || kind == "unknown command") {
            lastRequest = kind;
        } else if (!lastRequest.empty()) {  // a request is answered at once, in kind
            const std::map<std::string, std::string> answer{{"poll frequency", "frequency"},
                                                            {"poll mode", "mode"},
                                                            {"set frequency", "ok"},
                                                            {"set mode", "ok"},
                                                            {"unknown command", "ng"}};
            EXPECT_EQ(kind, answer.at(lastRequest)) << "message " << i;
            lastRequest.clear();
        }
        if (message.bytes.size() > 30) ++seen["wake"];  // a long run of FE first
    }
    for (const char* kind : {"poll frequency", "frequency", "poll mode", "mode", "transceive",
                             "set frequency", "set mode", "ok", "unknown command", "ng", "collision",
                             "wake"}) {
        EXPECT_GT(seen[kind], 0) << kind;
    }
}

// A listener that believes only what was set (and acknowledged) or broadcast finds every
// answer as it expects: the radio never changes frequency, mode or filter on its own, and
// never to a frequency that an IC-7300 cannot tune.
TEST(CivTraffic, EveryChangeOfTheRadioIsSetOrBroadcast) {
    for (std::uint32_t number : {1u, 2u, 3u, 7u}) {
        CivTraffic traffic(number, 0x94);
        Bytes frequency, modeAndFilter;  // as last set, broadcast or answered; empty at first
        int modesSet = 0;
        Bytes pendingFrequency, pendingMode;
        // An answer agrees with the belief; the first answer is where the belief starts.
        const auto agrees = [](Bytes& belief, const Bytes& answer, const std::string& where) {
            if (!belief.empty()) {
                EXPECT_EQ(answer, belief) << where;
            }
            belief = answer;
        };
        for (int i = 0; i < 3000; ++i) {
            const Parsed parsed = parse(toBytes(traffic.next().bytes));
            if (parsed.kind != "frame") continue;
            const std::string where = "session " + std::to_string(number) + ", message " + std::to_string(i);
            switch (parsed.command) {
                case 0x00: frequency = parsed.data; break;
                case 0x05: pendingFrequency = parsed.data; break;
                case 0x06:
                    pendingMode = parsed.data;
                    ++modesSet;
                    break;
                case 0xFB:
                    if (!pendingFrequency.empty()) frequency = pendingFrequency;
                    if (!pendingMode.empty()) modeAndFilter = pendingMode;
                    break;
                case 0x03: if (parsed.from == 0x94) agrees(frequency, parsed.data, where); break;
                case 0x04: if (parsed.from == 0x94) agrees(modeAndFilter, parsed.data, where); break;
            }
            if (parsed.command != 0x05 && parsed.command != 0x06) {
                pendingFrequency.clear();
                pendingMode.clear();
            }
            if ((parsed.command == 0x00 || parsed.command == 0x03 || parsed.command == 0x05) && parsed.data.size() == 5) {
                const std::uint64_t hertz = std::stoull(hexDigits(parsed.data));
                EXPECT_GE(hertz, 30000u) << where;
                EXPECT_LE(hertz, 74800000u) << where;
            }
        }
        EXPECT_GT(modesSet, 0) << "no mode was ever set in session " << number;
    }
}

std::string session(std::uint32_t number, std::uint8_t radio, int messages) {
    CivTraffic traffic(number, radio);
    std::string bytes;
    for (int i = 0; i < messages; ++i) bytes += traffic.next().bytes;
    return bytes;
}

TEST(CivTraffic, SameSessionGivesTheSameBytes) {
    EXPECT_EQ(session(3, 0x94, 500), session(3, 0x94, 500));
    EXPECT_NE(session(3, 0x94, 500), session(4, 0x94, 500));
    EXPECT_NE(session(3, 0x94, 500), session(3, 0xA2, 500));
}

}  // namespace
