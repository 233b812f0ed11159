// The compact columns that vestrel-decode --html embeds in its page.
#include "Decoder.h"
#include "Output.h"
#include "PageCollector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A listing decoded into the page's columns: every event once, each distinct one once.
TEST(PageCollector, DistinctEventsOnceAndEveryEventInOrder) {
    // The process id keeps simultaneous runs from sharing a page path; the test only hands this
    // path to the collector and never writes it itself.
    const std::string page = "/tmp/vestrel-page-test-" + std::to_string(getpid()) + ".html";
    const std::string scratch = page + ".events";
    // The first two request/answer pairs repeat byte for byte, so they reuse dictionary indices 0
    // and 1 in the expected entries; the third answer differs and gets new indices.
    const std::string listing =
        "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 60 28 14 00 FD \n"
        "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 60 28 14 00 FD \n"
        "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 70 28 14 00 FD \nFE FE 94 E0 04 FD \nFC FC FC \n";
    // Declared outside the block so the collector and decoder are destroyed before the scratch
    // file is looked for, whether it goes in finish() or in a destructor.
    PageData data;
    {
        PageCollector collector(page);
        Output errors(stderr);
        Decoder decoder(collector, errors, Decoder::Settings{});
        decoder.startSource(Source{"test", false, Timing::None});
        decoder.input(listing.data(), listing.size());
        decoder.finish();
        // The summary has to reach the collector before finish(), which carries it out as
        // data.summary.
        collector.summary(decoder.summary());
        data = collector.finish();
    }
    std::FILE* left = std::fopen(scratch.c_str(), "r");
    EXPECT_EQ(left, nullptr) << "the scratch file is removed";
    if (left) std::fclose(left);
    ASSERT_EQ(data.entries.size(), 10u);
    EXPECT_EQ(data.dictionary.size(), 7u) << "request, two answers and the radio after each, the garbled request, jam";
    EXPECT_EQ(data.entries, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 0, 3, 4, 5, 6}));
    EXPECT_EQ(data.dictionary[2], "{\"kind\":\"radio\",\"address\":\"94\",\"frequency_hz\":14286000,\"tx_frequency_hz\":14286000}");
    EXPECT_NE(data.dictionary[3].find("\"frequency_hz\":14287000"), std::string::npos) << data.dictionary[3];
    EXPECT_EQ(data.dictionary[4], "{\"kind\":\"radio\",\"address\":\"94\",\"frequency_hz\":14287000,\"tx_frequency_hz\":14287000}");
    EXPECT_EQ(data.dictionary[6], "{\"kind\":\"jam\",\"bytes\":3}");
    EXPECT_TRUE(data.times.empty()) << "no --time, no times";
    EXPECT_EQ(data.answers.size(), 10u);
    // rfind from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(data.summary.rfind("{\"kind\":\"summary\",\"frames\":7", 0), 0u) << data.summary;
}

}  // namespace
