#include "Topics.h"

#include "Text.h"

std::string hexAddress(std::uint8_t address) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[address >> 4], digits[address & 0x0F]};
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    civ::escapeText(text, civ::Escape::Json, [&](std::string_view piece) { out += piece; });
    out += '"';
}
