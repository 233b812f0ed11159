#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

// An output stream (standard output, standard error), written in large pieces: lines gather
// here and leave when there are enough of them, or when the input waits. Every put checks
// its room itself, and the buffer grows for a line longer than what is left.
class Output {
    struct Digits {
        char digits[512];
    };
    // Both digits of each byte in hex, and of each number under 100 in decimal.
    static constexpr Digits hexPairs = [] {
        Digits pairs{};
        const char hexDigits[] = "0123456789ABCDEF";
        for (int byte = 0; byte < 256; ++byte) {
            pairs.digits[2 * byte] = hexDigits[byte >> 4];
            pairs.digits[2 * byte + 1] = hexDigits[byte & 0x0F];
        }
        return pairs;
    }();
    static constexpr Digits decimalPairs = [] {
        Digits pairs{};
        for (int value = 0; value < 100; ++value) {
            pairs.digits[2 * value] = static_cast<char>('0' + value / 10);
            pairs.digits[2 * value + 1] = static_cast<char>('0' + value % 10);
        }
        return pairs;
    }();

    static constexpr unsigned long long tenPowers[20] = {1ULL,
                                                         10ULL,
                                                         100ULL,
                                                         1000ULL,
                                                         10000ULL,
                                                         100000ULL,
                                                         1000000ULL,
                                                         10000000ULL,
                                                         100000000ULL,
                                                         1000000000ULL,
                                                         10000000000ULL,
                                                         100000000000ULL,
                                                         1000000000000ULL,
                                                         10000000000000ULL,
                                                         100000000000000ULL,
                                                         1000000000000000ULL,
                                                         10000000000000000ULL,
                                                         100000000000000000ULL,
                                                         1000000000000000000ULL,
                                                         10000000000000000000ULL};

public:
    // Lines are written out once capacity bytes have gathered. Without a file, what is put
    // stays here for the caller to take (pending) and let go (discard).
    explicit Output(std::FILE* file, std::size_t capacity = 1 << 16);

    void put(char c) {
        room(1);
        *at++ = c;
    }
    template <std::size_t N>
    void put(const char (&text)[N]) {  // a literal: its size known when compiled
        put(std::string_view(text, N - 1));
    }
    void put(std::string_view text) {
        room(text.size());
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    // Upper-case hex, with or without a blank between bytes.
    void putHex(const std::uint8_t* data, std::size_t size, bool blanks);
    void putHexByte(std::uint8_t byte) {
        room(2);
        at = hexByte(at, byte);
    }
    void putDecimal(unsigned long long value) {
        room(decimalRoom);
        at = decimal(at, value);
    }
    void putMilliseconds(double ms);  // with one decimal: 12.3
    // The contents of a JSON string, and text for a terminal: civ::escapeText's two forms.
    void putJsonEscaped(std::string_view text);
    // What putJsonEscaped writes after a start that copyPlain copied.
    void putJsonEscapedRest(std::string_view text);
    void putPrintable(std::string_view text);

    // Room for size bytes at most, written by the caller from the pointer returned on, with
    // the writers below, each returning where it ended; claimed(end) says where that is. A
    // line of many short fields is put so with one look at the room for all of them.
    char* claim(std::size_t size) {
        room(size);
        return at;
    }
    void claimed(char* end) { at = end; }
    static constexpr std::size_t decimalRoom = 20;  // the most decimal writes
    template <std::size_t N>
    static char* copy(char* to, const char (&text)[N]) {
        std::memcpy(to, text, N - 1);
        return to + N - 1;
    }
    static char* copy(char* to, std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        return to + text.size();
    }
    // Copies the start of text that needs no escaping in JSON or on a terminal (printable
    // ASCII but the quotation mark and the backslash), to at most text.size() bytes from to;
    // returns how much that is.
    static std::size_t copyPlain(char* to, std::string_view text);
    static char* hexByte(char* to, std::uint8_t byte) {
        std::memcpy(to, hexPairs.digits + 2 * byte, 2);
        return to + 2;
    }
    static char* hex(char* to, const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) to = hexByte(to, data[i]);
        return to;
    }
    // The digits written where they go, two at a time (a table of four would be too large
    // to stay in the processor's nearest cache): a copy from a scratch buffer would
    // read back what was just stored there in pieces, which the processor does slowly. The
    // number of digits comes from the number of bits, not from a loop of comparisons.
    static char* decimal(char* to, unsigned long long value) {
        if (value < 10) {
            *to = static_cast<char>('0' + value);
            return to + 1;
        }
        const std::size_t length = digitCount(value);
        char* at = to + length;
        if (value <= 0xFFFFFFFFULL) {  // the usual: narrower divisions
            auto narrow = static_cast<std::uint32_t>(value);
            for (; narrow >= 100; narrow /= 100) {
                at -= 2;
                std::memcpy(at, decimalPairs.digits + 2 * (narrow % 100), 2);
            }
            value = narrow;
        } else {
            for (; value >= 100; value /= 100) {
                at -= 2;
                std::memcpy(at, decimalPairs.digits + 2 * (value % 100), 2);
            }
        }
        if (value >= 10) {
            std::memcpy(at - 2, decimalPairs.digits + 2 * value, 2);
        } else {
            at[-1] = static_cast<char>('0' + value);
        }
        return to + length;
    }

    // Writes out when enough has gathered.
    void lineDone() {
        if (at >= flushAt && file) flush();
    }
    std::string_view pending() const { return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data())); }
    void discard() { at = buffer.data(); }
    void flush();
    // Once a write has failed, nothing more is written.
    bool failed() const { return writeFailed; }
    int error() const { return writeError; }

private:
    // Digits in value, which is 10 or more.
    static std::size_t digitCount(unsigned long long value) {
#if defined(__GNUC__)
        const auto bits = static_cast<std::size_t>(64 - __builtin_clzll(value));
        const std::size_t guess = bits * 1233 >> 12;  // log10(2) is about 1233 / 4096
        return guess + (value >= tenPowers[guess] ? 1 : 0);
#else
        std::size_t length = 1;
        while (length < 20 && value >= tenPowers[length]) ++length;
        return length;
#endif
    }
    void room(std::size_t size) {
        if (static_cast<std::size_t>(end - at) < size) grow(size);
    }
    void grow(std::size_t size);

    std::FILE* file;
    std::size_t limit;
    std::vector<char> buffer;
    char* at;
    char* end;
    char* flushAt;  // where enough has gathered
    bool writeFailed = false;
    int writeError = 0;
};
