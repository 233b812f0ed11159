// Who keys the radio by modem lines: a table of programs raising and dropping RTS and DTR,
// and leaving, with the radio's lines and the keyer after each step.

#include "Keying.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Lines = Keying::Lines;
constexpr Lines none{false, false}, rts{true, false}, dtr{false, true}, both{true, true};
constexpr int gone = -1;

struct Step {
    std::size_t program;
    Lines lines;
    int event = 0;  // gone: the program left instead
    Lines radio;    // the radio's lines after it
    std::optional<std::size_t> keyer;
    bool refused = false;
};

struct Case {
    const char* name;
    Lines idle;
    std::vector<Step> steps;
};

const std::vector<Case> cases = {
    {"the first to raise a line keys, and the radio follows its lines",
     none,
     {{0, rts, 0, rts, 0},
      {0, both, 0, both, 0},
      {0, dtr, 0, dtr, 0},
      {0, none, 0, none, std::nullopt}}},
    {"while one keys, another's raise is refused and changes nothing",
     none,
     {{0, rts, 0, rts, 0},
      {1, rts, 0, rts, 0, true},
      {1, both, 0, rts, 0, true},
      {1, none, 0, rts, 0},
      {0, none, 0, none, std::nullopt}}},
    {"a line held up from before does not key when the keyer lets go; its next raise does",
     none,
     {{0, dtr, 0, dtr, 0},
      {1, rts, 0, dtr, 0, true},
      {0, none, 0, none, std::nullopt},
      {1, rts, 0, none, std::nullopt},
      {1, both, 0, both, 1}}},
    {"the keyer that leaves gives the radio back its idle lines, and the next may key",
     none,
     {{0, rts, 0, rts, 0},
      {0, none, gone, none, std::nullopt},
      {1, dtr, 0, dtr, 1}}},
    {"a program that leaves without keying changes nothing",
     none,
     {{0, rts, 0, rts, 0},
      {1, none, gone, rts, 0},
      {0, none, 0, none, std::nullopt}}},
    {"a program back on its link starts with its lines down",
     none,
     {{1, rts, 0, rts, 1},
      {1, none, gone, none, std::nullopt},
      {1, rts, 0, rts, 1}}},
    {"with the lines up at open, keying passes the keyer's lines and gives both back after",
     both,
     {{0, none, 0, both, std::nullopt},
      {0, rts, 0, rts, 0},
      {0, none, 0, both, std::nullopt}}},
    {"lines read again unchanged change nothing",
     none,
     {{0, none, 0, none, std::nullopt},
      {0, rts, 0, rts, 0},
      {0, rts, 0, rts, 0},
      {1, none, 0, rts, 0}}},
};

TEST(Keying, OneProgramKeysAtATime) {
    for (const Case& test : cases) {
        Keying keying(test.idle);
        Lines radio = test.idle;
        for (std::size_t at = 0; at < test.steps.size(); ++at) {
            const Step& step = test.steps[at];
            const Keying::Change change = step.event == gone ? keying.programGone(step.program)
                                                             : keying.programLines(step.program, step.lines);
            const std::string where = std::string(test.name) + ", step " + std::to_string(at + 1);
            // A change is told exactly when the radio's lines change.
            EXPECT_EQ(change.radio.has_value(), step.radio != radio) << where;
            if (change.radio) {
                EXPECT_EQ(*change.radio, step.radio) << where;
            }
            radio = step.radio;
            EXPECT_EQ(keying.radioLines(), step.radio) << where;
            EXPECT_EQ(keying.keyer(), step.keyer) << where;
            EXPECT_EQ(change.refused, step.refused) << where;
        }
    }
}

}  // namespace
