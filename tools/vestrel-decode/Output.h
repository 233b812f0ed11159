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
    void putPrintable(std::string_view text);

    // Room for size bytes at most, written by the caller from the pointer returned on, with
    // the writers below, each returning where it ended; claimed(end) says where that is. A
    // line of many short fields is put so with one look at the room for all of them.
    char* claim(std::size_t size) {
        room(size);
        return at;
    }
    void claimed(char* end) { at = end; }
    static constexpr std::size_t decimalRoom = 24;  // what decimal may write, though it uses less
    template <std::size_t N>
    static char* copy(char* to, const char (&text)[N]) {
        std::memcpy(to, text, N - 1);
        return to + N - 1;
    }
    static char* copy(char* to, std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        return to + text.size();
    }
    static char* hexByte(char* to, std::uint8_t byte) {
        std::memcpy(to, hexPairs.digits + 2 * byte, 2);
        return to + 2;
    }
    static char* hex(char* to, const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) to = hexByte(to, data[i]);
        return to;
    }
    // Writes decimalRoom bytes, of which the digits are the first.
    static char* decimal(char* to, unsigned long long value) {
        char digits[2 * decimalRoom] = {};
        char* first = digits + decimalRoom;
        while (value >= 100) {
            first -= 2;
            std::memcpy(first, decimalPairs.digits + 2 * (value % 100), 2);
            value /= 100;
        }
        if (value >= 10) {
            first -= 2;
            std::memcpy(first, decimalPairs.digits + 2 * value, 2);
        } else {
            *--first = static_cast<char>('0' + value);
        }
        std::memcpy(to, first, decimalRoom);  // a fixed size: one copy, whatever the length
        return to + (digits + decimalRoom - first);
    }

    // Writes out when enough has gathered.
    void lineDone() {
        if (file && static_cast<std::size_t>(at - buffer.data()) >= limit) flush();
    }
    std::string_view pending() const { return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data())); }
    void discard() { at = buffer.data(); }
    void flush();
    // Once a write has failed, nothing more is written.
    bool failed() const { return writeFailed; }
    int error() const { return writeError; }

private:
    void room(std::size_t size) {
        if (static_cast<std::size_t>(end - at) < size) grow(size);
    }
    void grow(std::size_t size);

    std::FILE* file;
    std::size_t limit;
    std::vector<char> buffer;
    char* at;
    char* end;
    bool writeFailed = false;
    int writeError = 0;
};
