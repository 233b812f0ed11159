#include "Exchanges.h"

#include "CivTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

// Frames on the bus, each at a time, and the role each one got.
struct Step {
    const char* body;  // to from command data
    double time;
    const char* role;
};

std::string roleName(const civ::Exchanges::Outcome& outcome) {
    static const char* const names[] = {"request", "answer", "broadcast", "unasked", "cut-off", "garbled"};
    std::string name = names[static_cast<int>(outcome.role)];
    if (outcome.gaveUpOnEarlier) name += "+gave-up";
    if (outcome.evicted) {
        static const char digits[] = "0123456789ABCDEF";
        const civ::Request& evicted = *outcome.evicted;
        name += std::string("+evicted-") + digits[evicted.from >> 4] + digits[evicted.from & 15] + ">" +
                digits[evicted.to >> 4] + digits[evicted.to & 15];
    }
    if (outcome.answerSeconds >= 0) name += "@" + std::to_string(std::lround(outcome.answerSeconds * 1000));
    return name;
}

void play(civ::Exchanges& exchanges, const std::vector<Step>& steps,
          civ::FrameEnd end = civ::FrameEnd::Complete) {
    for (const Step& step : steps) {
        const auto body = hexBytes(step.body);
        const civ::Frame frame{body[0], body[1], body[2], body.data() + 3, body.size() - 3,
                               false, end, body.size() + 3};
        EXPECT_EQ(roleName(exchanges.see(frame, step.time)), step.role) << step.body;
    }
}

TEST(Exchanges, PairsEachRequestWithItsAnswer) {
    civ::Exchanges exchanges;
    play(exchanges, {{"94 E0 03", 1.000, "request"},
                     {"E0 94 03 00 40 07 14 00", 1.012, "answer@12"},
                     {"94 E0 05 00 40 07 14 00", 2.0, "request"},
                     {"E0 94 FB", 2.005, "answer@5"},
                     {"94 E0 14 01", 3.0, "request"},
                     {"E0 94 FA", 3.001, "answer@1"},         // NG answers a read too
                     {"94 E0 15 02", -1, "request"},          // times not known
                     {"E0 94 15 02 01 20", -1, "answer"},
                     {"00 94 00 00 40 07 14 00", 4, "broadcast"},
                     {"94 E1 01 01", 5, "broadcast"}});       // transceive mode from a controller
    EXPECT_TRUE(exchanges.waiting().empty());
}

TEST(Exchanges, AnAnswerMustMatchTheRequest) {
    civ::Exchanges exchanges;
    play(exchanges, {{"94 E0 15 02", 1, "request"},
                     {"E0 94 15 11 00 10", 1.01, "unasked"},   // another meter
                     {"E0 94 15 02 00 10", 1.02, "answer@20"},
                     {"E0 94 FB", 1.03, "unasked"},
                     {"E1 94 03 00 40 07 14 00", 1.04, "unasked"}});  // to E1, which asked nothing
}

// A radio's frame to a controller is never the radio's own request, with data or without:
// nothing waits for an answer from the controller.
TEST(Exchanges, ARadioNeverAsksAController) {
    civ::Exchanges exchanges;
    play(exchanges, {{"E0 94 19 94", 1, "unasked"},
                     {"E0 94 03", 1.1, "unasked"},
                     {"E0 A2 07", 1.2, "unasked"},
                     {"94 E0 19 00", 2, "request"},
                     {"E0 94 19 00 94", 2.01, "answer@10"}});
    EXPECT_TRUE(exchanges.waiting().empty());
}

// Two programs at E0: the second asks before the first is answered. A controller waits for
// its answer, so the first request is taken as given up, and its answer was asked by nobody.
TEST(Exchanges, ASecondRequestFromTheSameAddressGivesUpTheFirst) {
    civ::Exchanges exchanges;
    play(exchanges, {{"94 E0 03", 1, "request"},
                     {"94 E0 04", 1.001, "request+gave-up"},
                     {"E0 94 03 00 40 07 14 00", 1.01, "unasked"},
                     {"E0 94 04 01 01", 1.02, "answer@19"},
                     {"94 E0 03", 2, "request"},
                     {"94 E1 03", 2, "request"}});  // another controller: its own request
    EXPECT_EQ(exchanges.waiting().size(), 2u);
}

// A garbled frame asked nothing: it is neither a request nor an answer.
TEST(Exchanges, AGarbledFrameIsNoRequest) {
    civ::Exchanges exchanges;
    play(exchanges, {{"94 E2 2F 00 02", 1, "garbled"}}, civ::FrameEnd::Garbled);
    EXPECT_TRUE(exchanges.waiting().empty());
}

// More requests open than any bus needs: a sender gives up on its own oldest first, and only
// a sender with none open pushes out the oldest of all. The one pushed out is told by name.
TEST(Exchanges, TooManyOpenRequestsEvictTheSendersOwnOldestFirst) {
    civ::Exchanges exchanges;
    play(exchanges, {{"01 E2 03", 0.5, "request"}});
    const char digits[] = "0123456789ABCDEF";
    for (int device = 1; device < static_cast<int>(civ::Exchanges::maxOpen); ++device) {
        const std::string body = std::string{digits[device >> 4], digits[device & 15]} + " E0 03";
        play(exchanges, {{body.c_str(), 1.0 + device, "request"}});
    }
    play(exchanges, {{"40 E0 03", 70, "request+evicted-E0>01"},
                     {"E2 01 03 00 40 07 14 00", 71, "answer@70500"},  // E2's request was kept
                     {"02 E3 03", 72, "request"},
                     {"03 E3 03", 73, "request+evicted-E3>02"},
                     {"04 E4 03", 74, "request+evicted-E0>02"}});  // E4 has none: the oldest of all
    EXPECT_EQ(exchanges.waiting().size(), civ::Exchanges::maxOpen);
}

TEST(Exchanges, RequestsExpireAfterTheirTime) {
    civ::Exchanges exchanges;
    play(exchanges, {{"94 E0 03", 1.0, "request"}, {"98 E1 1C 00", 1.5, "request"}});
    std::vector<std::uint8_t> expired;
    const auto collect = [&](const civ::Request& request) { expired.push_back(request.from); };
    exchanges.expire(1.9, 1.0, collect);
    EXPECT_TRUE(expired.empty());
    exchanges.expire(2.0, 1.0, collect);
    EXPECT_EQ(expired, std::vector<std::uint8_t>{0xE0});
    exchanges.expire(2.6, 1.0, collect);
    EXPECT_EQ(expired, (std::vector<std::uint8_t>{0xE0, 0xE1}));
    play(exchanges, {{"E0 94 03 00 40 07 14 00", 2.7, "unasked"}});
}

}  // namespace
