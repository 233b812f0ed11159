// The ring of recent events that the page's live tabs read from: bounded by count and bytes,
// a late or slow reader told what it missed, a waiting reader woken.
#include "EventRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> texts(const EventRing::Batch& batch) {
    std::vector<std::string> out;
    for (const auto& line : batch.lines) out.push_back(*line);
    return out;
}

TEST(EventRing, ALateReaderGetsWhatIsKeptAndASlowOneIsToldWhatItMissed) {
    EventRing ring(3, 1 << 20);
    for (const char* line : {"a", "b", "c", "d", "e"}) ring.push(line);
    const auto late = ring.from(0, std::chrono::milliseconds(0), 10);
    EXPECT_EQ(late.first, 3u);
    EXPECT_EQ(texts(late), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_FALSE(late.skipped) << "a new tab starts with what the ring holds";
    const auto slow = ring.from(2, std::chrono::milliseconds(0), 10);  // it had event 1 only
    EXPECT_TRUE(slow.skipped);
    EXPECT_EQ(slow.first, 3u);
    const auto some = ring.from(4, std::chrono::milliseconds(0), 1);
    EXPECT_EQ(texts(some), (std::vector<std::string>{"d"})) << "at most as many as asked";
}

TEST(EventRing, MemoryIsBoundedByBytesAsWellAsCount) {
    EventRing ring(1000, 100);
    for (int i = 0; i < 50; ++i) ring.push(std::string(30, 'x'));
    const auto kept = ring.from(0, std::chrono::milliseconds(0), 1000);
    EXPECT_EQ(kept.lines.size(), 3u);
    EXPECT_EQ(kept.first, 48u);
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
    const auto batch = ring.from(1, std::chrono::seconds(10), 10);
    writer.join();
    EXPECT_EQ(texts(batch), (std::vector<std::string>{"late"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::thread closer([&ring] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring.close();
    });
    const auto closed = ring.from(2, std::chrono::seconds(10), 10);
    closer.join();
    EXPECT_TRUE(closed.closed);
    EXPECT_TRUE(closed.lines.empty());
}

// A piece of input's events come to a waiting reader all at once, numbered in order, within
// the same bounds as events pushed one by one.
TEST(EventRing, AWaitingReaderGetsAPiecesEventsTogether) {
    EventRing ring(4, 1 << 20);
    ring.push("a");
    std::thread writer([&ring] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring.push(std::vector<std::string>{"b", "c", "d"});
    });
    const auto batch = ring.from(2, std::chrono::seconds(10), 10);
    writer.join();
    EXPECT_EQ(batch.first, 2u);
    EXPECT_EQ(texts(batch), (std::vector<std::string>{"b", "c", "d"}));
    ring.push(std::vector<std::string>{});  // nothing came: nothing changes
    ring.push(std::vector<std::string>{"e", "f", "g", "h", "i", "j"});
    const auto kept = ring.from(0, std::chrono::milliseconds(0), 10);
    EXPECT_EQ(kept.first, 7u);
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"g", "h", "i", "j"}));
    EXPECT_TRUE(ring.from(5, std::chrono::milliseconds(0), 10).skipped);
}

}  // namespace
