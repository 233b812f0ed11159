#include "Output.h"

#include "Text.h"

#include <array>
#include <cerrno>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

Output::Output(std::FILE* file, std::size_t capacity) : file(file), limit(capacity), buffer(capacity) {
    at = buffer.data();
    end = buffer.data() + buffer.size();
    flushAt = buffer.data() + limit;
}

// A line that runs past the end: room for it, in steps, so that memory stays near the limit.
void Output::grow(std::size_t size) {
    constexpr std::size_t step = 4096;
    const auto used = static_cast<std::size_t>(at - buffer.data());
    buffer.resize(used + (size > step ? size : step));
    at = buffer.data() + used;
    end = buffer.data() + buffer.size();
    flushAt = buffer.data() + limit;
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
constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;

// Whether eight characters are all printable ASCII that stands for itself in every form.
// Each test is exact for the word as a whole; which character failed, a look at each finds.
bool plainWord(std::uint64_t word) {
    const std::uint64_t control = (word - ones * 0x20) & ~word;  // a byte under 20
    const std::uint64_t high = (word + ones) | word;             // one over 7E
    const std::uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
    const std::uint64_t quoted = (quote - ones) & ~quote;            // a "
    const std::uint64_t slashed = (backslash - ones) & ~backslash;   // a backslash
    return ((control | high | quoted | slashed) & highs) == 0;
}
}  // namespace

// Copied as it is checked, sixteen characters at a time where the processor can, for as long
// as it needs no escaping (the decoder's own words always).
std::size_t Output::copyPlain(char* to, std::string_view text) {
    const char* from = text.data();
    const std::size_t size = text.size();
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20), above = _mm_set1_epi8(0x7E), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\');
    // Signed: the bytes from 80 up are below 20 too.
    const auto plain = [&](__m128i chunk) {
        const __m128i escaped = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(chunk, below), _mm_cmpgt_epi8(chunk, above)),
                                             _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        return _mm_movemask_epi8(escaped) == 0;
    };
    for (; done + 16 <= size; done += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
        if (!plain(chunk)) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done), chunk);
    }
    if (size >= 16 && done < size && size - done < 16) {  // the last sixteen, overlapping what was copied
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16));
        if (plain(chunk)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16), chunk);
            return size;
        }
    }
#endif
    for (; done + 8 <= size; done += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + done, 8);
        if (!plainWord(word)) break;
        std::memcpy(to + done, &word, 8);
    }
    while (done < size && civ::plainAscii[static_cast<unsigned char>(from[done])]) {
        to[done] = from[done];
        ++done;
    }
    return done;
}

void Output::putJsonEscaped(std::string_view text) {
    room(text.size());
    const std::size_t done = copyPlain(at, text);
    at += done;
    if (done < text.size()) putJsonEscapedRest(text.substr(done));
}

void Output::putJsonEscapedRest(std::string_view text) {
    civ::escapeText(text, civ::Escape::Json, [this](std::string_view piece) { put(piece); });
}

void Output::putPrintable(std::string_view text) {
    civ::escapeText(text, civ::Escape::Terminal, [this](std::string_view piece) { put(piece); });
}
