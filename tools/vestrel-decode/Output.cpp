#include "Output.h"

#include <cerrno>
#include <cmath>

namespace {
const char hexDigits[] = "0123456789ABCDEF";
}

void Output::flush() {
    if (!text.empty() && !writeFailed) {
        if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
            writeFailed = true;
            writeError = errno;
        }
    }
    text.clear();
}

void appendJsonEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else if (byte >= 0xA0) {  // Latin-1 in UTF-8: two bytes
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += "\\u00";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0x0F];
        }
    }
}

void appendPrintable(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0x0F];
        }
    }
}

void appendDecimal(std::string& out, unsigned long long value) {
    char digits[24];
    int at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    out.append(digits + at, sizeof digits - at);
}

void appendMilliseconds(std::string& out, double ms) {
    const auto tenths = static_cast<unsigned long long>(std::llround(ms * 10));
    appendDecimal(out, tenths / 10);
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
}
