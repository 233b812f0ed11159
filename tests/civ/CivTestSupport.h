#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// "FE FE 94 E0 03 FD" as bytes, for fixtures that read like the listing.
inline std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream tokens(text);
    std::string token;
    while (tokens >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}
