#include "Text.h"

namespace civ {

std::size_t plainUtf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;  // a continuation byte, an overlong lead or past U+10FFFF
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF) return 0;  // overlong, or too large
    if (code >= 0xD800 && code <= 0xDFFF) return 0;        // surrogates are not characters
    if (code >= 0x80 && code <= 0x9F) return 0;            // C1 control characters
    return length;
}

void appendEscaped(std::string& text, std::string_view raw) {
    escapeText(raw, Escape::Terminal, [&](std::string_view piece) { text += piece; });
}

}  // namespace civ
