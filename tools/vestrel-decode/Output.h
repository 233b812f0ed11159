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
    void putDecimal(unsigned long long value);
    void putMilliseconds(double ms);  // with one decimal: 12.3
    // The contents of a JSON string, and text for a terminal: civ::escapeText's two forms.
    void putJsonEscaped(std::string_view text);
    void putPrintable(std::string_view text);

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
