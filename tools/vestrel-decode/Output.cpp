#include "Output.h"

#include "Text.h"

#include <array>
#include <cerrno>
#include <cmath>

namespace {
const char hexDigits[] = "0123456789ABCDEF";
}  // namespace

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
    static const auto pairs = [] {  // both digits of each byte
        std::array<char, 512> digits{};
        for (int byte = 0; byte < 256; ++byte) {
            digits[2 * byte] = hexDigits[byte >> 4];
            digits[2 * byte + 1] = hexDigits[byte & 0x0F];
        }
        return digits;
    }();
    room(blanks ? 3 * size : 2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        if (blanks && i > 0) *at++ = ' ';
        std::memcpy(at, &pairs[2 * data[i]], 2);
        at += 2;
    }
}

void Output::putDecimal(unsigned long long value) {
    char digits[24];
    int first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    put(std::string_view(digits + first, sizeof digits - first));
}

void Output::putMilliseconds(double ms) {
    const auto tenths = static_cast<unsigned long long>(std::llround(ms * 10));
    putDecimal(tenths / 10);
    put('.');
    put(static_cast<char>('0' + tenths % 10));
}

void Output::putJsonEscaped(std::string_view text) {
    civ::escapeText(text, civ::Escape::Json, [this](std::string_view piece) { put(piece); });
}

void Output::putPrintable(std::string_view text) {
    civ::escapeText(text, civ::Escape::Terminal, [this](std::string_view piece) { put(piece); });
}
