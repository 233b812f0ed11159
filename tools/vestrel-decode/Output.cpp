#include "Output.h"

#include "Text.h"

#include <array>
#include <cerrno>
#include <cmath>

Output::Output(std::FILE* file, std::size_t capacity) : file(file), limit(capacity), buffer(capacity) {
    at = buffer.data();
    end = buffer.data() + buffer.size();
}

// A line that runs past the end: room for it, in steps, so that memory stays near the limit.
void Output::grow(std::size_t size) {
    constexpr std::size_t step = 4096;
    const auto used = static_cast<std::size_t>(at - buffer.data());
    buffer.resize(used + (size > step ? size : step));
    at = buffer.data() + used;
    end = buffer.data() + buffer.size();
}

void Output::flush() {
    const auto size = static_cast<std::size_t>(at - buffer.data());
    if (!file) return;  // kept for the caller
    if (size > 0 && !writeFailed) {
        if (std::fwrite(buffer.data(), 1, size, file) != size || std::fflush(file) != 0) {
            writeFailed = true;
            writeError = errno;
        }
    }
    at = buffer.data();
}

void Output::putHex(const std::uint8_t* data, std::size_t size, bool blanks) {
    room(blanks ? 3 * size : 2 * size);
    char* to = at;
    if (!blanks) {
        to = hex(to, data, size);
    } else {
        for (std::size_t i = 0; i < size; ++i) {
            if (i > 0) *to++ = ' ';
            to = hexByte(to, data[i]);
        }
    }
    at = to;
}

void Output::putMilliseconds(double ms) {
    const auto tenths = static_cast<unsigned long long>(std::llround(ms * 10));
    putDecimal(tenths / 10);
    put('.');
    put(static_cast<char>('0' + tenths % 10));
}

namespace {
// How much of text at its start is printable ASCII that stands for itself in every form,
// eight characters at a look.
std::size_t plainStart(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        // Each test is exact for the word as a whole (which byte it was, the loop below finds).
        const std::uint64_t control = (word - ones * 0x20) & ~word;        // a byte under 20
        const std::uint64_t high = (word + ones) | word;                   // one over 7E
        const std::uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
        const std::uint64_t quoted = (quote - ones) & ~quote;              // a "
        const std::uint64_t slashed = (backslash - ones) & ~backslash;     // a backslash
        if ((control | high | quoted | slashed) & highs) break;
    }
    while (at < text.size() && civ::plainAscii[static_cast<unsigned char>(text[at])]) ++at;
    return at;
}
}  // namespace

void Output::putJsonEscaped(std::string_view text) {
    const std::size_t plain = plainStart(text);
    put(text.substr(0, plain));
    if (plain == text.size()) return;
    civ::escapeText(text.substr(plain), civ::Escape::Json, [this](std::string_view piece) { put(piece); });
}

void Output::putPrintable(std::string_view text) {
    civ::escapeText(text, civ::Escape::Terminal, [this](std::string_view piece) { put(piece); });
}
