#include "ListingReader.h"

#include "Commands.h"

#include <array>

namespace civ {

namespace {

// Vestrel's own lines: its usage text, its title lines and its error line.
const std::string_view noteStarts[] = {"Quendal Vestrel program", "Vestrel baudrate comPort#",
                                       "Vestrel 9600 6",          "Opened ",
                                       "Hit any key to quit",     "Message: "};

constexpr std::size_t tokenShown = 32;  // characters of a bad token kept for its report
constexpr std::size_t noteKept = 256;   // characters of a note kept

// The value of each hex digit, -1 for every other character.
struct HexValues {
    signed char value[256];
};
constexpr HexValues hexValues = [] {
    HexValues values{};
    for (signed char& value : values.value) value = -1;
    for (int i = 0; i < 10; ++i) values.value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        values.value['A' + i] = static_cast<signed char>(10 + i);
        values.value['a' + i] = static_cast<signed char>(10 + i);
    }
    return values;
}();
int hexValue(char c) { return hexValues.value[static_cast<unsigned char>(c)]; }

// The byte that each two characters make, by both characters at once (the first in the low
// half, as they lie in memory read as little-endian); -1 for any other pair.
struct PairValues {
    std::int16_t value[1 << 16];
};
constexpr PairValues pairValues = [] {
    PairValues values{};
    for (int i = 0; i < (1 << 16); ++i) {
        const int high = hexValues.value[i & 0xFF], low = hexValues.value[i >> 8];
        values.value[i] = static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : high << 4 | low);
    }
    return values;
}();
int pairValue(const char* text) {
    const auto first = static_cast<unsigned char>(text[0]), second = static_cast<unsigned char>(text[1]);
    return pairValues.value[first | second << 8];
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// 0: no note starts so; 1: some may; 2: a note's start is complete.
int noteMatch(std::string_view start) {
    int match = 0;
    for (std::string_view note : noteStarts) {
        if (note.substr(0, start.size()) == start) match = note.size() == start.size() ? 2 : 1;
        if (match == 2) break;
    }
    return match;
}

}  // namespace

std::string ListingError::describe() const {
    std::string shown;
    appendEscaped(shown, token);
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": \"" + shown +
           "\" is not a byte (two hex digits)";
}

void ListingReader::feed(const char* input, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        // The listing's usual shape, bytes and their blanks and line ends, without the state
        // machine. A line that starts with a hex digit is none of Vestrel's own.
        for (;;) {
            if (state == State::LineStart && at < size && hexValue(input[at]) >= 0) state = State::Between;
            if (state != State::Between) break;
            at = readBytes(input, size, at);
            if (at < size && input[at] == '\n') {
                ++at;
                newLine();
                continue;
            }
            break;
        }
        if (at == size) break;
        step(input[at++]);
    }
    flush();
}

// "FE FE 94 ": bytes, each two hex digits and a blank, for as long as they go on so, over
// the line ends between lines of them. The loop keeps what it counts in locals: a store of a
// byte could otherwise be any member's.
std::size_t ListingReader::readBytes(const char* input, std::size_t size, std::size_t at) {
    std::size_t lineFrom = at;  // where the columns of this line are counted from
    std::size_t count = pendingSize;
    for (;;) {
        const std::size_t whole = (size - at) / 3;  // tokens with their blank within the piece
        if (whole > 0) {
            if (count == sizeof pending) {
                pendingSize = count;
                flush();
                count = 0;
            }
            const std::size_t most = whole < sizeof pending - count ? whole : sizeof pending - count;
            const char* text = input + at;
            std::uint8_t* out = pending + count;
            std::size_t read = 0;
            for (; read < most; ++read, text += 3) {
                const int value = pairValue(text);
                if (text[2] != ' ' || value < 0) break;
                out[read] = static_cast<std::uint8_t>(value);
            }
            count += read;
            at += 3 * read;
            if (read == most) continue;
        }
        // A line end, and a line of bytes after it: read on, as newLine and a line start would.
        if (at + 1 < size && input[at] == '\n' && hexValue(input[at + 1]) >= 0) {
            column += static_cast<long>(at - lineFrom);
            newLine();
            state = State::Between;
            lineFrom = ++at;
            continue;
        }
        break;
    }
    pendingSize = count;
    column += static_cast<long>(at - lineFrom);
    return at;
}

void ListingReader::finish() {
    if (state == State::Prefix) replayPrefix();
    if (state == State::Token) endToken();
    if (state == State::Note) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        flush();
        sink.note(text);
    }
    flush();
    state = State::LineStart;
}

void ListingReader::step(char c) {
    ++column;
    switch (state) {
        case State::LineStart:
            startLine(c);
            return;
        case State::Prefix:
            if (c == '\n') {
                --column;
                replayPrefix();
                step(c);
                return;
            }
            text.push_back(c);
            switch (noteMatch(text)) {
                case 2: state = State::Note; return;
                case 1: return;
                default: replayPrefix(); return;
            }
        case State::Note:
            if (c == '\n') {
                if (!text.empty() && text.back() == '\r') text.pop_back();
                flush();
                sink.note(text);
                newLine();
            } else if (text.size() < noteKept) {
                text.push_back(c);
            }
            return;
        case State::Between:
            if (c == '\n') {
                newLine();
            } else if (!isBlank(c)) {
                state = State::Token;
                tokenColumn = column;
                tokenLength = 1;
                token.assign(1, c);
            }
            return;
        case State::Token:
            if (c == '\n' || isBlank(c)) {
                endToken();
                if (c == '\n') newLine();
            } else {
                if (token.size() < tokenShown) token.push_back(c);
                ++tokenLength;
            }
            return;
    }
}

void ListingReader::startLine(char c) {
    if (c == '\n') {
        newLine();
        return;
    }
    if (c != 'Q' && c != 'V' && c != 'O' && c != 'H' && c != 'M') {  // no note starts so
        state = State::Between;
        --column;
        step(c);
        return;
    }
    text.assign(1, c);
    if (noteMatch(text) == 0) {
        state = State::Between;
        --column;
        step(c);
        return;
    }
    state = State::Prefix;
}

// The start of a line looked like one of Vestrel's own and then was not: read it as tokens.
void ListingReader::replayPrefix() {
    const std::string start = text;
    state = State::Between;
    column -= static_cast<long>(start.size());
    for (char c : start) step(c);
}

void ListingReader::endToken() {
    state = State::Between;
    if (tokenLength == 2 && hexValue(token[0]) >= 0 && hexValue(token[1]) >= 0) {
        emit(static_cast<std::uint8_t>(hexValue(token[0]) << 4 | hexValue(token[1])));
        return;
    }
    if (tokenLength > tokenShown) token += "...";
    flush();
    sink.badToken(ListingError{line, tokenColumn, token});
}

void ListingReader::newLine() {
    ++line;
    column = 0;
    state = State::LineStart;
}

void ListingReader::flush() {
    if (pendingSize == 0) return;
    sink.bytes(pending, pendingSize);
    pendingSize = 0;
}

}  // namespace civ
