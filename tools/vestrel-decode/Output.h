#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

// Standard output, written in large pieces: the decoder's lines gather here and leave when
// there are enough of them, or when the input waits. Lines are written straight into the
// buffer after one check for room, since the decoder writes hundreds of thousands a second.
class Output {
public:
    explicit Output(std::FILE* file);

    // Makes room for at least size more bytes; every put below must fit in what was asked.
    void reserve(std::size_t size) {
        if (static_cast<std::size_t>(end - at) < size) makeRoom(size);
    }
    void put(char c) { *at++ = c; }
    template <std::size_t N>
    void put(const char (&text)[N]) {  // a literal, its size known when compiled
        std::memcpy(at, text, N - 1);
        at += N - 1;
    }
    void put(std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    // Upper-case hex, with or without a blank between bytes: at most 3 bytes a byte.
    void putHex(const std::uint8_t* data, std::size_t size, bool blanks);
    void putDecimal(unsigned long long value);  // at most 20 bytes
    void putMilliseconds(double ms);            // with one decimal: 12.3; at most 24 bytes
    // The contents of a JSON string: quotes, backslashes and control characters escaped,
    // bytes above 7F taken as Latin-1, so that any input gives valid UTF-8. At most 6 bytes
    // a character.
    void putJsonEscaped(std::string_view text);
    // For a terminal: control characters and bytes above 7E as \xNN. At most 4 bytes a character.
    void putPrintable(std::string_view text);

    // Writes out when enough has gathered.
    void lineDone() {
        if (at - buffer.data() >= static_cast<std::ptrdiff_t>(limit)) flush();
    }
    void flush();
    bool failed() const { return writeFailed; }
    int error() const { return writeError; }

private:
    static constexpr std::size_t limit = 1 << 16;
    void makeRoom(std::size_t size);

    std::FILE* file;
    std::vector<char> buffer;
    char* at;
    char* end;
    bool writeFailed = false;
    int writeError = 0;
};
