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
    explicit Output(std::FILE* file);

    void put(char c) {
        room(1);
        *at++ = c;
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
        if (at - buffer.data() >= static_cast<std::ptrdiff_t>(limit)) flush();
    }
    void flush();
    // Once a write has failed, nothing more is written.
    bool failed() const { return writeFailed; }
    int error() const { return writeError; }

private:
    static constexpr std::size_t limit = 1 << 16;
    void room(std::size_t size) {
        if (static_cast<std::size_t>(end - at) < size) grow(size);
    }
    void grow(std::size_t size);

    std::FILE* file;
    std::vector<char> buffer;
    char* at;
    char* end;
    bool writeFailed = false;
    int writeError = 0;
};
