// vestrel-decode --n1mm end to end: N1MM+'s RadioInfo datagrams on a loopback UDP port, as a
// logger or a band decoder receives them, while the decoder reads a live pipe.

#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PipedProcess.h"
#include "support/PseudoTerminal.h"
#include "support/RadioInfoPackets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string decoder = VESTREL_DECODE;

// The datagrams as they come, each checked for the shape N1MM sends.
class Logger {
public:
    // The next datagram that is not a resend of its radio's last one.
    RadioInfoPacket next(const char* after) {
        for (;;) {
            std::optional<RadioInfoPacket> packet = listener.receive(10s);
            if (!packet) {
                ADD_FAILURE() << "no RadioInfo after " << after;
                return {};
            }
            if (!taken(*packet)) return *packet;
        }
    }
    // Nothing but resends within the time given.
    void nothingWithin(milliseconds within, const char* after) {
        const auto until = steady_clock::now() + within;
        while (steady_clock::now() < until) {
            std::optional<RadioInfoPacket> packet =
                listener.receive(duration_cast<milliseconds>(until - steady_clock::now()) + 1ms);
            if (!packet) return;
            EXPECT_TRUE(taken(*packet)) << "a RadioInfo after " << after << ": " << packet->xml;
        }
    }

    RadioInfoListener listener;
    std::vector<RadioInfoPacket> all;

private:
    // Checks a datagram's shape and keeps it; whether it is a resend, which comes no sooner
    // than 10 s after the last.
    bool taken(const RadioInfoPacket& packet) {
        EXPECT_EQ(packet.wrong, "") << packet.xml;
        EXPECT_EQ(packet["app"], "Vestrel");
        const std::string number = packet["RadioNr"];
        EXPECT_EQ(packet["FocusRadioNr"], number);
        EXPECT_EQ(packet["ActiveRadioNr"], number);
        all.push_back(packet);
        const auto last = lastOf.find(number);
        const bool resend = last != lastOf.end() && last->second.xml == packet.xml;
        if (resend) {
            EXPECT_GE(packet.received - last->second.received, 9s) << "the same RadioInfo again: " << packet.xml;
        }
        lastOf[number] = packet;
        return resend;
    }

    std::map<std::string, RadioInfoPacket> lastOf;  // by RadioNr
};

struct Expected {
    const char* radio;
    const char* freq;
    const char* mode;
    const char* split;
    const char* transmitting;
    const char* connected;
    const char* txFreq = nullptr;  // null: the receive frequency
};

void expectPacket(const RadioInfoPacket& packet, const Expected& want) {
    EXPECT_EQ(packet["RadioNr"], want.radio) << packet.xml;
    EXPECT_EQ(packet["Freq"], want.freq) << packet.xml;
    EXPECT_EQ(packet["Mode"], want.mode) << packet.xml;
    EXPECT_EQ(packet["IsSplit"], want.split) << packet.xml;
    EXPECT_EQ(packet["IsTransmitting"], want.transmitting) << packet.xml;
    EXPECT_EQ(packet["IsConnected"], want.connected) << packet.xml;
    EXPECT_EQ(packet["TXFreq"], want.txFreq ? want.txFreq : want.freq) << packet.xml;
}

// Three radios on one bus: each its own RadioInfo on every change of what a logger sees, with
// the user's radio number or the next in the order heard; nothing for a refused set or a
// change that RadioInfo does not carry; and each radio's goodbye when the input ends.
TEST(RadioInfo, OnePacketPerRadioOnEveryChange) {
    Logger logger;
    const std::string name = "shack <&> \"rig\"";
    PipedProcess live({decoder, "--n1mm", std::to_string(logger.listener.port()), "--n1mm-radio", "A2=2", "--station",
                      "alpha", "--name", "94=" + name, "--name", "98=caf\xE9"});  // a Latin-1 name
    ASSERT_TRUE(live.started()) << live.process().errors();

    const struct Step {
        const char* lines;
        Expected want;
    } steps[] = {
        {"FE FE 94 E0 03 FD \nFE FE E0 94 03 60 45 07 14 00 FD \n",  // 14.074.560 MHz
         {"1", "1407456", "", "False", "False", "True"}},
        {"FE FE 00 94 01 01 01 FD \n", {"1", "1407456", "USB", "False", "False", "True"}},
        {"FE FE 00 A2 00 00 00 10 45 01 FD \n", {"2", "14510000", "", "False", "False", "True"}},
        {"FE FE 00 98 00 00 40 07 07 00 FD \n", {"3", "707400", "CW", "False", "False", "True"}},
        {"FE FE 94 E0 1C 00 01 FD \nFE FE E0 94 FB FD \n", {"1", "1407456", "USB", "False", "True", "True"}},
        {"FE FE 94 E0 0F 01 FD \nFE FE E0 94 FB FD \n", {"1", "1407456", "USB", "True", "True", "True"}},
        // In split the radio transmits on the unselected VFO, once it is known.
        {"FE FE 94 E0 25 01 00 00 08 14 00 FD \nFE FE E0 94 FB FD \n",
         {"1", "1407456", "USB", "True", "True", "True", "1408000"}},
        // 144.300 MHz refused, then DATA mode on.
        {"FE FE 94 E0 05 00 00 30 44 01 FD \nFE FE E0 94 FA FD \nFE FE 94 E0 1A 06 01 01 FD \nFE FE E0 94 FB FD \n",
         {"1", "1407456", "USB-D", "True", "True", "True", "1408000"}},
    };
    for (const Step& step : steps) {
        if (step.want.radio == std::string("3")) {
            // A radio whose mode is known before its frequency is told of with both.
            ASSERT_TRUE(live.send("FE FE 00 98 01 03 01 FD \n"));
            logger.nothingWithin(500ms, "a mode without a frequency");
        }
        ASSERT_TRUE(live.send(step.lines));
        expectPacket(logger.next(step.lines), step.want);
    }
    // Another filter: no RadioInfo, which has no filter; then PTT off, which it has.
    ASSERT_TRUE(live.send("FE FE 00 94 01 01 02 FD \n"));
    logger.nothingWithin(500ms, "a change of filter");
    ASSERT_TRUE(live.send("FE FE 94 E0 1C 00 00 FD \nFE FE E0 94 FB FD \n"));
    expectPacket(logger.next("PTT off"), {"1", "1407456", "USB-D", "True", "False", "True", "1408000"});

    ASSERT_EQ(exitStatus(live.end()), 0) << live.process().errors();
    std::map<std::string, std::string> goodbyes;
    for (int i = 0; i < 3; ++i) {
        const RadioInfoPacket packet = logger.next("the end of the input");
        EXPECT_EQ(packet["IsConnected"], "False") << packet.xml;
        goodbyes[packet["RadioNr"]] = packet["Freq"];
    }
    EXPECT_EQ(goodbyes, (std::map<std::string, std::string>{{"1", "1407456"}, {"2", "14510000"}, {"3", "707400"}}));
    for (const RadioInfoPacket& packet : logger.all) {
        EXPECT_EQ(packet["StationName"], "alpha");
        const char* model = packet["RadioNr"] == "1" ? name.c_str() : packet["RadioNr"] == "2" ? "IC-9700" : "caf\uFFFD";
        EXPECT_EQ(packet["RadioName"], model) << packet.xml;
        EXPECT_NE(packet["Freq"], "14430000") << "a refused set";
    }
    EXPECT_EQ(live.process().errors(), "");
}

// A radio that is heard but does not change is told again every 10 s; silent for 10 s, it is
// no longer connected; heard again, it is.
TEST(RadioInfo, ResentEveryTenSecondsAndNotConnectedAfterTenSilent) {
    Logger logger;
    PipedProcess live({decoder, "--n1mm", "127.0.0.1:" + std::to_string(logger.listener.port())});
    ASSERT_TRUE(live.started()) << live.process().errors();
    ASSERT_TRUE(live.send("FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 07 00 FD \n"));
    const RadioInfoPacket first = logger.next("the first frequency");
    expectPacket(first, {"1", "707400", "", "False", "False", "True"});
    EXPECT_NE(first["StationName"], "(missing)");

    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(live.send("FE FE 00 94 00 00 40 07 07 00 FD \n"));  // the same frequency: heard, no change
    const auto lastHeard = live.sentAt;
    std::optional<RadioInfoPacket> resent = logger.listener.receive(13s);
    ASSERT_TRUE(resent) << "no RadioInfo again";
    EXPECT_EQ(resent->xml, first.xml) << "told again as it was";
    EXPECT_GE(resent->received - first.received, 9500ms);
    EXPECT_LE(resent->received - first.received, 12s);

    const RadioInfoPacket gone = logger.next("10 s of silence");
    expectPacket(gone, {"1", "707400", "", "False", "False", "False"});
    EXPECT_GE(gone.received - lastHeard, 9900ms) << "silent for 10 s";
    EXPECT_LE(gone.received - lastHeard, 13s);

    ASSERT_TRUE(live.send("FE FE 00 94 00 00 40 07 07 00 FD \n"));
    expectPacket(logger.next("the radio heard again"), {"1", "707400", "", "False", "False", "True"});
    ASSERT_EQ(exitStatus(live.end()), 0) << live.process().errors();
    expectPacket(logger.next("the end"), {"1", "707400", "", "False", "False", "False"});
}

// A logger's first RadioInfo of a radio carries its mode: when the frequency comes first (a
// controller's read, a frequency broadcast), the datagram waits a little for the mode, which
// the radio or its controller tells soon after; a radio that never tells it is told of
// without, once that wait is over.
TEST(RadioInfo, TheFirstPacketCarriesTheModeOrWaitsForIt) {
    Logger logger;
    PipedProcess live({decoder, "--n1mm", std::to_string(logger.listener.port())});
    ASSERT_TRUE(live.started()) << live.process().errors();
    ASSERT_TRUE(live.send("FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n"));  // 14.074 MHz
    logger.nothingWithin(300ms, "a frequency without a mode");
    ASSERT_TRUE(live.send("FE FE 94 E0 04 FD \nFE FE E0 94 04 01 01 FD \n"));  // USB
    const RadioInfoPacket first = logger.next("the mode");
    expectPacket(first, {"1", "1407400", "USB", "False", "False", "True"});
    EXPECT_EQ(logger.all.size(), 1u) << "a RadioInfo without the mode went first";

    ASSERT_TRUE(live.send("FE FE 00 98 00 00 40 07 07 00 FD \n"));  // a radio that says only its frequency
    const auto told = live.sentAt;
    const RadioInfoPacket withoutMode = logger.next("a frequency alone");
    expectPacket(withoutMode, {"2", "707400", "", "False", "False", "True"});
    EXPECT_GE(withoutMode.received - told, 1500ms);
    EXPECT_LE(withoutMode.received - told, 5s);
    ASSERT_EQ(exitStatus(live.end()), 0) << live.process().errors();
}

TEST(RadioInfo, RefusesSettingsThatCannotWork) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--n1mm", "0"}, "--n1mm wants [HOST:]PORT"},
        {{"--n1mm", "host:"}, "--n1mm wants [HOST:]PORT"},
        {{"--n1mm", "12060", "--n1mm-radio", "94=0"}, "--n1mm-radio: wants HEX=N"},
        {{"--n1mm-radio", "94=1"}, "--n1mm-radio requires --n1mm"},
        {{"--n1mm", "12060", "--station", "a/b"}, "--station: wants letters"},
    };
    for (const auto& c : cases) {
        PseudoTerminal terminal;
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("/dev/null");
        MonitorProcess::Options options;
        options.program = decoder;
        MonitorProcess run(arguments, terminal, options);
        EXPECT_EQ(exitStatus(run.wait(10s)), 2) << c.arguments[1];
        EXPECT_NE(run.errors().find(c.error), std::string::npos) << run.errors();
    }
}

}  // namespace
