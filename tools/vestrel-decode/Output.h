#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Standard output, written in large pieces: the decoder's lines gather here and leave when
// there are enough of them, or when the input waits.
class Output {
public:
    explicit Output(std::FILE* file) : file(file) { text.reserve(limit + 4096); }

    std::string& buffer() { return text; }
    // Writes out when enough has gathered.
    void lineDone() {
        if (text.size() >= limit) flush();
    }
    void flush();
    bool failed() const { return writeFailed; }
    int error() const { return writeError; }

private:
    static constexpr std::size_t limit = 1 << 16;
    std::FILE* file;
    std::string text;
    bool writeFailed = false;
    int writeError = 0;
};

// Appends text to a JSON string's contents: quotes, backslashes and control characters
// escaped, and bytes above 7F taken as Latin-1, so that any input gives valid UTF-8.
void appendJsonEscaped(std::string& out, std::string_view text);
// Appends text for a terminal: control characters and bytes above 7E shown as \xNN.
void appendPrintable(std::string& out, std::string_view text);
void appendDecimal(std::string& out, unsigned long long value);
// With one decimal: 12.3
void appendMilliseconds(std::string& out, double ms);
