// The pieces behind vestrel-decode's page: where --serve listens, the ring of recent events
// that live tabs read from, and the compact columns that --html embeds.
#include "Decoder.h"
#include "EventRing.h"
#include "Output.h"
#include "PageCollector.h"
#include "ServeAddress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(ServeAddress, LoopbackUnlessAnAddressIsGiven) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    for (const Case& c : {Case{"8080", true, "127.0.0.1", 8080}, Case{"0", true, "127.0.0.1", 0},
                          Case{"0.0.0.0:8080", true, "0.0.0.0", 8080}, Case{"localhost:80", true, "localhost", 80},
                          Case{"[::1]:8080", true, "::1", 8080}, Case{"::1:8080", false, "", 0},
                          Case{":8080", false, "", 0}, Case{"8080:", false, "", 0}, Case{"65536", false, "", 0},
                          Case{"80a", false, "", 0}, Case{"", false, "", 0}, Case{"-1", false, "", 0}}) {
        const auto address = parseServeAddress(c.text);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

// Batch lines are held by handle and dereferenced, so the comparison is by text.
std::vector<std::string> texts(const EventRing::Batch& batch) {
    std::vector<std::string> out;
    for (const auto& line : batch.lines) out.push_back(*line);
    return out;
}

TEST(EventRing, ALateReaderGetsWhatIsKeptAndASlowOneIsToldWhatItMissed) {
    // Room for 3 events within 1 MiB, so only the count bound bites; events are numbered from 1,
    // making a..e events 1..5, of which c, d and e survive.
    EventRing ring(3, 1 << 20);
    for (const char* line : {"a", "b", "c", "d", "e"}) ring.push(line);
    // from(number wanted next, wait, most lines): 0 asks for whatever is kept, and a zero wait
    // returns at once.
    const auto late = ring.from(0, std::chrono::milliseconds(0), 10);
    EXPECT_EQ(late.first, 3u);
    EXPECT_EQ(texts(late), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_FALSE(late.skipped) << "a new tab starts with what the ring holds";
    // Event 2 is gone, so the batch starts at 3 and sets skipped.
    const auto slow = ring.from(2, std::chrono::milliseconds(0), 10);  // it had event 1 only
    EXPECT_TRUE(slow.skipped);
    EXPECT_EQ(slow.first, 3u);
    const auto some = ring.from(4, std::chrono::milliseconds(0), 1);
    EXPECT_EQ(texts(some), (std::vector<std::string>{"d"})) << "at most as many as asked";
}

// 30-byte lines under a 100-byte bound: four would take 120 bytes, so three stay, events 48 to 50.
TEST(EventRing, MemoryIsBoundedByBytesAsWellAsCount) {
    EventRing ring(1000, 100);
    for (int i = 0; i < 50; ++i) ring.push(std::string(30, 'x'));
    const auto kept = ring.from(0, std::chrono::milliseconds(0), 1000);
    EXPECT_EQ(kept.lines.size(), 3u);
    EXPECT_EQ(kept.first, 48u);
    // One 50-byte line is over a 10-byte bound, yet it is kept.
    EventRing one(1000, 10);
    one.push(std::string(50, 'y'));
    EXPECT_EQ(one.from(0, std::chrono::milliseconds(0), 10).lines.size(), 1u) << "the newest event is always kept";
}

TEST(EventRing, AWaitingReaderWakesForANewEventAndWhenClosed) {
    EventRing ring(10, 1 << 20);
    std::thread writer([&ring] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring.push("late");
    });
    const auto started = std::chrono::steady_clock::now();
    // No event 1 exists yet, so this blocks up to 10 s; finishing under 5 s shows the push woke
    // it, not the timeout.
    const auto batch = ring.from(1, std::chrono::seconds(10), 10);
    writer.join();
    EXPECT_EQ(texts(batch), (std::vector<std::string>{"late"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::thread closer([&ring] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring.close();
    });
    // Event 2 never comes, so only close() ends this wait, with closed set and no lines.
    const auto closed = ring.from(2, std::chrono::seconds(10), 10);
    closer.join();
    EXPECT_TRUE(closed.closed);
    EXPECT_TRUE(closed.lines.empty());
}

// A piece of input's events come to a waiting reader all at once, numbered in order, within
// the same bounds as events pushed one by one.
TEST(EventRing, AWaitingReaderGetsAPiecesEventsTogether) {
    // Room for four events: a becomes 1, and the vector push makes b, c, d events 2 to 4.
    EventRing ring(4, 1 << 20);
    ring.push("a");
    std::thread writer([&ring] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring.push(std::vector<std::string>{"b", "c", "d"});
    });
    // Waits for event 2 and receives the whole vector in one batch.
    const auto batch = ring.from(2, std::chrono::seconds(10), 10);
    writer.join();
    EXPECT_EQ(batch.first, 2u);
    EXPECT_EQ(texts(batch), (std::vector<std::string>{"b", "c", "d"}));
    ring.push(std::vector<std::string>{});  // nothing came: nothing changes
    // Six events numbered 5 to 10, since the empty push took no number (first being 7 shows it);
    // four fit, so e and f are dropped.
    ring.push(std::vector<std::string>{"e", "f", "g", "h", "i", "j"});
    const auto kept = ring.from(0, std::chrono::milliseconds(0), 10);
    EXPECT_EQ(kept.first, 7u);
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"g", "h", "i", "j"}));
    EXPECT_TRUE(ring.from(5, std::chrono::milliseconds(0), 10).skipped);
}

// A listing decoded into the page's columns: every event once, each distinct one once.
TEST(PageCollector, DistinctEventsOnceAndEveryEventInOrder) {
    // Built from the pid so runs at the same time do not clash over the path.
    const std::string page = "/tmp/vestrel-page-test-" + std::to_string(getpid()) + ".html";
    const std::string scratch = page + ".events";
    // The first two request/answer pairs repeat exactly and reuse indices 0 and 1; the third
    // answer differs and brings indices 3 and 4.
    const std::string listing =
        "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 60 28 14 00 FD \n"
        "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 60 28 14 00 FD \n"
        "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 70 28 14 00 FD \nFE FE 94 E0 04 FD \nFC FC FC \n";
    // Outside the block so the collector and decoder have ended before the scratch file is
    // checked.
    PageData data;
    {
        PageCollector collector(page);
        Output errors(stderr);
        Decoder decoder(collector, errors, Decoder::Settings{});
        decoder.startSource(Source{"test", false, Timing::None});
        decoder.input(listing.data(), listing.size());
        decoder.finish();
        // Handed over before collector.finish(), which returns it in data.summary.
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
    // rfind at position 0 only matches at the start, making this a prefix check.
    EXPECT_EQ(data.summary.rfind("{\"kind\":\"summary\",\"frames\":7", 0), 0u) << data.summary;
}

}  // namespace
