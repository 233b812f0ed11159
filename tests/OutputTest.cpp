// The decoder's output buffer: numbers and escaped text exactly as the plain ways write them,
// at every length and with the character to escape at every place (the fast paths read eight
// and sixteen characters at a time).

#include "Output.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

std::string decimal(unsigned long long value) {
    Output out(nullptr);
    out.putDecimal(value);
    return std::string(out.pending());
}

TEST(Output, WritesEveryNumberOfDigits) {
    std::vector<unsigned long long> values{0, 1, 9, 10, 11, 99, 100, 101, 14074000, 4294967295ULL, 4294967296ULL,
                                           std::numeric_limits<unsigned long long>::max()};
    for (unsigned long long power = 1; power <= 1000000000000000000ULL; power *= 10) {
        for (const unsigned long long near : {power - 1, power, power + 1, 2 * power - 1, 9 * power + 7}) values.push_back(near);
    }
    values.push_back(10000000000000000000ULL - 1);
    values.push_back(10000000000000000000ULL);
    for (const unsigned long long value : values) EXPECT_EQ(decimal(value), std::to_string(value));
}

std::string jsonEscaped(const std::string& text) {
    Output out(nullptr);
    out.putJsonEscaped(text);
    return std::string(out.pending());
}

std::string reference(const std::string& text) {
    std::string escaped;
    civ::escapeText(text, civ::Escape::Json, [&](std::string_view piece) { escaped += piece; });
    return escaped;
}

TEST(Output, EscapesJsonAtEveryPlaceAndLength) {
    // Each stands for a kind of character: plain, the two that JSON escapes, a control
    // character, DEL, UTF-8 (kept), a C1 control character, a byte that is not UTF-8.
    const std::string odd[] = {"a", "\"", "\\", "\n", std::string(1, '\0'), "\x1F", "\x7F", "\xC3\xA9", "\xC2\x85", "\xFF", " ", "~"};
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'x');
        EXPECT_EQ(jsonEscaped(plain), plain);
        for (std::size_t at = 0; at < length; ++at) {
            for (const std::string& character : odd) {
                const std::string text = plain.substr(0, at) + character + plain.substr(at + 1);
                EXPECT_EQ(jsonEscaped(text), reference(text)) << length << " " << at;
            }
        }
    }
}

}  // namespace
