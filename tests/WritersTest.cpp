// The decoder's two line forms through its library, fed a listing as the program feeds it:
// JSON Lines for programs (a contract: every field, its order and its escaping) and the text
// form for people (names, meanings, and nothing that a terminal would take as a command).

#include "Addresses.h"
#include "Decoder.h"
#include "JsonWriter.h"
#include "Output.h"
#include "TextWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// What a writer made of a listing, with times on the input's clock when timing is live.
template <typename Writer, typename... Arguments>
std::string decoded(const std::string& listing, Timing timing, bool stamped, double seconds, Arguments&... arguments) {
    Output out{nullptr}, errors{nullptr};
    Writer writer(out, arguments...);
    Decoder decoder(writer, errors, Decoder::Settings{stamped});
    decoder.startSource(Source{"bus", false, timing});
    using namespace std::chrono;
    const Moment at{seconds, system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(seconds)))};
    decoder.input(listing.data(), listing.size(), at);
    decoder.endSource();
    decoder.finish();
    return std::string(out.pending());
}

std::string json(const std::string& listing) { return decoded<JsonWriter>(listing, Timing::None, false, 0); }

// A run of the bus's events, each the line it must be.
TEST(JsonWriter, EachEventIsOneObjectWithItsFieldsInOrder) {
    struct Case {
        const char* listing;
        const char* lines;
    };
    const Case cases[] = {
        {"FE FE 94 E0 03 FD \nFE FE E0 94 03 60 45 07 14 00 FD \n",
         "{\"kind\":\"frame\",\"from\":\"E0\",\"to\":\"94\",\"command\":\"03\",\"data\":\"\",\"meaning\":\"read operating "
         "frequency\",\"role\":\"request\"}\n"
         "{\"kind\":\"frame\",\"from\":\"94\",\"to\":\"E0\",\"command\":\"03\",\"data\":\"6045071400\",\"meaning\":"
         "\"operating frequency 14.074.560 MHz\",\"role\":\"answer\",\"frequency_hz\":14074560,\"request_event\":1}\n"
         "{\"kind\":\"radio\",\"address\":\"94\",\"frequency_hz\":14074560,\"tx_frequency_hz\":14074560}\n"},
        // An answer names its request's event last, after the fields of its value.
        {"FE FE 94 E0 15 02 FD \nFE FE E0 94 15 02 01 20 FD \n",
         "{\"kind\":\"frame\",\"from\":\"E0\",\"to\":\"94\",\"command\":\"15\",\"data\":\"02\",\"meaning\":\"read "
         "S-meter\",\"role\":\"request\"}\n"
         "{\"kind\":\"frame\",\"from\":\"94\",\"to\":\"E0\",\"command\":\"15\",\"data\":\"020120\",\"meaning\":"
         "\"S-meter 120 (S9)\",\"role\":\"answer\",\"level\":120,\"s_meter\":\"S9\",\"request_event\":1}\n"},
        {"FE FE 00 94 01 01 01 FD \n",
         "{\"kind\":\"frame\",\"from\":\"94\",\"to\":\"00\",\"command\":\"01\",\"data\":\"0101\",\"meaning\":\"transceive "
         "mode USB FIL1\",\"role\":\"broadcast\",\"mode\":\"USB\",\"filter\":1}\n"
         "{\"kind\":\"radio\",\"address\":\"94\",\"mode\":\"USB\",\"filter\":1,\"tx_mode\":\"USB\"}\n"},
        {"FE FE 94 E0 04 FD \nFC FC FC \n",
         "{\"kind\":\"frame\",\"from\":\"E0\",\"to\":\"94\",\"command\":\"04\",\"data\":\"\",\"meaning\":\"operating "
         "mode\",\"role\":\"garbled\",\"shows_talking\":false,\"warnings\":[\"garbled by a collision (the jammer followed it)\"]}\n"
         "{\"kind\":\"jam\",\"bytes\":3}\n"},
        {"12 34 \n", "{\"kind\":\"noise\",\"bytes\":2,\"data\":\"1234\",\"meaning\":\"bytes outside any frame\"}\n"},
        // What the bus or Vestrel says is text: quotes, backslashes and control characters escaped.
        {"Message: a \"rig\" \\ \x1B[2J\tend\n",
         "{\"kind\":\"note\",\"text\":\"Message: a \\\"rig\\\" \\\\ \\u001B[2J\\u0009end\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(json(c.listing), c.lines) << c.listing;
}

// The summary counts per address, in one object, when the run is summed up.
TEST(JsonWriter, SumsUpPerAddress) {
    Output out{nullptr};
    JsonWriter writer(out);
    Summary summary;
    summary.frames = 3;
    summary.of(0x94).sent = 1;
    summary.of(0xE0).sent = 2;
    summary.of(0xE0).unanswered = 1;
    summary.jams = 1;
    writer.summary(summary);
    const std::string line(out.pending());
    EXPECT_EQ(line.rfind("{\"kind\":\"summary\",\"frames\":3,\"sent\":{\"94\":1,\"E0\":2},", 0), 0u) << line;
    EXPECT_NE(line.find("\"unanswered\":{\"E0\":1}"), std::string::npos) << line;
    EXPECT_NE(line.find("\"jams\":1,"), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
}

// Times: UTC to the millisecond for programs, local time for people, and for the monitor's
// 10 ms batches no digit finer than they know.
TEST(Writers, StampAsFinelyAsTheInputKnows) {
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string request = "FE FE 94 E0 03 FD \n";
    civ::AddressNames names;
    EXPECT_EQ(decoded<JsonWriter>(request, Timing::Batches, true, 100.25).rfind("{\"kind\":\"frame\",\"time\":"
                                                                                "\"1970-01-01T00:01:40.250Z\",", 0),
              0u);
    EXPECT_EQ(decoded<TextWriter>(request, Timing::Batches, true, 100.25, names).rfind("00:01:40.25 E0 ", 0), 0u);
    EXPECT_EQ(decoded<TextWriter>(request, Timing::None, false, 100.25, names).rfind("E0 controller > 94 ", 0), 0u);
    if (zone) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// People read names and meanings; a terminal never gets a byte it would take as a command.
TEST(TextWriter, NamesAddressesAndShowsTheBusesTextHarmlessly) {
    civ::AddressNames names;
    names.name(0x94, "shack");
    names.name(0xE0, "logger");
    struct Case {
        const char* listing;
        const char* lines;
    };
    const Case cases[] = {
        {"FE FE 94 E0 03 FD \nFE FE E0 94 03 60 45 07 14 00 FD \n",
         "E0 logger > 94 shack: 03 read operating frequency\n"
         "94 shack > E0 logger: 03 operating frequency 14.074.560 MHz\n"},
        {"FE FE 00 94 01 01 01 FD \n", "94 shack > 00 broadcast: 01 transceive mode USB FIL1\n"},
        {"FE FE 94 E0 04 FD \nFC FC FC \n",
         "E0 logger > 94 shack: 04 operating mode  ! garbled by a collision (the jammer followed it)\n"
         "jam: FC FC FC\n"},
        {"12 34 \n", "noise: 2 bytes, bytes outside any frame: 12 34\n"},
        {"Message: a \"rig\" \\ \x1B[2J\tend\n", "note: Message: a \\x22rig\\x22 \\x5C \\x1B[2J\\x09end\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoded<TextWriter>(c.listing, Timing::None, false, 0, names), c.lines) << c.listing;
    }
}

}  // namespace
