#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

// Bytes as the listing writes them ("FE FE 94 E0 03 FD"), and back, for tables of frames.
inline std::string hex(std::string_view bytes) {
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
        text += digits;
    }
    return text;
}

inline std::string unhex(const std::string& text) {
    std::istringstream in(text);
    std::string bytes;
    unsigned value;
    while (in >> std::hex >> value) bytes += static_cast<char>(value);
    return bytes;
}
