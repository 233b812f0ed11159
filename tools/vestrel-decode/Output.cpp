#include "Output.h"

#include <array>
#include <cerrno>
#include <cmath>

namespace {
const char hexDigits[] = "0123456789ABCDEF";

// Characters that stand for themselves in a JSON string, and on a terminal.
const auto plainInJson = [] {
    std::array<std::uint8_t, 256> plain{};  // 1 or 0, so that eight can be and-ed at once
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\' ? 1 : 0;
    return plain;
}();
bool printable(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }
}  // namespace

Output::Output(std::FILE* file) : file(file), buffer(limit + limit / 4) {
    at = buffer.data();
    end = buffer.data() + buffer.size();
}

void Output::makeRoom(std::size_t size) {
    flush();
    if (static_cast<std::size_t>(end - at) >= size) return;
    buffer.resize(size);  // one line longer than the buffer: only a hostile input gives one
    at = buffer.data();
    end = buffer.data() + buffer.size();
}

void Output::flush() {
    const auto size = static_cast<std::size_t>(at - buffer.data());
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
    *at++ = '.';
    *at++ = static_cast<char>('0' + tenths % 10);
}

void Output::putJsonEscaped(std::string_view text) {
    std::size_t plain = 0;  // most text needs no escapes: copied eight characters at a time
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (plain + 8 <= text.size() && plainInJson[bytes[plain]] & plainInJson[bytes[plain + 1]] &
                                           plainInJson[bytes[plain + 2]] & plainInJson[bytes[plain + 3]] &
                                           plainInJson[bytes[plain + 4]] & plainInJson[bytes[plain + 5]] &
                                           plainInJson[bytes[plain + 6]] & plainInJson[bytes[plain + 7]]) {
        std::memcpy(at, text.data() + plain, 8);
        at += 8;
        plain += 8;
    }
    for (const char c : text.substr(plain)) {
        const auto byte = static_cast<unsigned char>(c);
        if (plainInJson[byte]) {
            *at++ = c;
        } else if (byte == '"' || byte == '\\') {
            *at++ = '\\';
            *at++ = c;
        } else if (byte >= 0xA0) {  // Latin-1 in UTF-8: two bytes
            *at++ = static_cast<char>(0xC0 | byte >> 6);
            *at++ = static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            put("\\u00");
            *at++ = hexDigits[byte >> 4];
            *at++ = hexDigits[byte & 0x0F];
        }
    }
}

void Output::putPrintable(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (printable(byte)) {
            *at++ = c;
        } else {
            put("\\x");
            *at++ = hexDigits[byte >> 4];
            *at++ = hexDigits[byte & 0x0F];
        }
    }
}
