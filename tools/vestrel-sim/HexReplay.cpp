/*
 * Turns a whitespace-separated hex listing into raw bytes. Every token must be exactly two hex
 * digits in either case. The first bad token throws with its one-based line and column, and an
 * empty listing gives an empty string.
 */
#include "HexReplay.h"

#include <cctype>

HexListingError::HexListingError(int lineNumber, int columnNumber, const std::string& token)
    : std::runtime_error("line " + std::to_string(lineNumber) + ", column " +
                         std::to_string(columnNumber) + ": \"" + token +
                         "\" is not a byte (two hex digits)"),
      line(lineNumber),
      column(columnNumber) {}

namespace {
int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}
}  // namespace

std::string parseHexListing(std::istream& listing) {
    std::string bytes;
    std::string text;
    int lineNumber = 0;
    while (std::getline(listing, text)) {
        ++lineNumber;
        std::size_t at = 0;
        while (at < text.size()) {
            if (std::isspace(static_cast<unsigned char>(text[at]))) {  // CR of a CR LF too
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
            const std::string token = text.substr(at, end - at);
            if (token.size() != 2 || hexValue(token[0]) < 0 || hexValue(token[1]) < 0) {
                // at is zero-based, so a bad token at the start of a line reports column 1.
                throw HexListingError(lineNumber, static_cast<int>(at) + 1, token);
            }
            // The first digit is the high nibble. For example, "fE" gives 15 << 4 | 14, which is
            // 0xFE.
            bytes.push_back(static_cast<char>(hexValue(token[0]) << 4 | hexValue(token[1])));
            at = end;
        }
    }
    return bytes;
}
