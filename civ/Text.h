#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from the bus or the user (notes, CW messages, names, bad tokens), made safe to show.
// Valid UTF-8 is kept as it is; what cannot be shown as it is gets escaped, by one set of
// rules for every output:
// - Terminal: control characters (C0, DEL and C1), bytes that are not UTF-8, the quotation
//   mark and the backslash as \xNN, byte by byte, so that an escape is never ambiguous.
// - Json: the contents of a JSON string: the quotation mark and the backslash with a
//   backslash, control characters as \u00NN (the text stays exact), and bytes that are not
//   UTF-8 as the four characters \xNN, as the terminal shows them.
// On a terminal a C1 control character (C2 80 to C2 9F) is two escaped bytes.
namespace civ {

enum class Escape { Terminal, Json };

// Printable ASCII that stands for itself in every form: all but the quotation mark and the
// backslash.
inline constexpr auto plainAscii = [] {
    struct Table {
        bool plain[256];
        constexpr bool operator[](unsigned char c) const { return plain[c]; }
    } table{};
    for (int c = 0x20; c < 0x7F; ++c) table.plain[c] = c != '"' && c != '\\';
    return table;
}();

// The length of the valid UTF-8 sequence at text[at] that stands for a character that is not
// a control character, or 0.
std::size_t plainUtf8Length(std::string_view text, std::size_t at);

// Hands the escaped text to put, in pieces (each a std::string_view).
template <class Put>
void escapeText(std::string_view raw, Escape style, Put&& put) {
    static const char digits[] = "0123456789ABCDEF";
    std::size_t plainFrom = 0;
    std::size_t at = 0;
    const auto flushPlain = [&] {
        if (at > plainFrom) put(raw.substr(plainFrom, at - plainFrom));
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    while (at < raw.size()) {
        while (at < raw.size() && plainAscii[bytes[at]]) ++at;  // most text: one look a character
        if (at == raw.size()) break;
        const unsigned char byte = bytes[at];
        if (byte >= 0x80) {
            if (const std::size_t length = plainUtf8Length(raw, at)) {
                at += length;
                continue;
            }
        }
        flushPlain();
        char escaped[6];
        if (style == Escape::Json && (byte == '"' || byte == '\\')) {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(byte);
            put(std::string_view(escaped, 2));
        } else if (style == Escape::Json && byte < 0x20) {
            const char text[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0x0F]};
            put(std::string_view(text, sizeof text));
        } else if (style == Escape::Json && byte == 0x7F) {
            put(std::string_view("\x7F", 1));  // a character JSON takes as it is
        } else if (style == Escape::Json && byte == 0xC2 && at + 1 < raw.size() &&
                   static_cast<unsigned char>(raw[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(raw[at + 1]) <= 0x9F) {
            const auto code = static_cast<unsigned char>(raw[at + 1]);  // C1, exact as \u0080 to \u009F
            const char text[] = {'\\', 'u', '0', '0', digits[code >> 4], digits[code & 0x0F]};
            put(std::string_view(text, sizeof text));
            ++at;
        } else {
            std::size_t size = 0;
            escaped[size++] = '\\';
            if (style == Escape::Json) escaped[size++] = '\\';
            escaped[size++] = 'x';
            escaped[size++] = digits[byte >> 4];
            escaped[size++] = digits[byte & 0x0F];
            put(std::string_view(escaped, size));
        }
        ++at;
        plainFrom = at;
    }
    flushPlain();
}

// Appends raw escaped for a terminal.
void appendEscaped(std::string& text, std::string_view raw);

}  // namespace civ
