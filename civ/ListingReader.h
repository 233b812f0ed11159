#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads Vestrel's listing as it comes, in pieces of any size: two hex digits a byte,
// separated by blanks and line ends of any kind (LF or CR LF). Vestrel's own lines (its
// title, usage and "Message: " lines) are handed on whole, as notes. A token that is not a
// byte is reported with its place and skipped, and reading goes on. Memory stays bounded
// whatever the input: a line may be endless.
namespace civ {

struct ListingError {
    long line;
    long column;
    std::string token;  // shown with unprintable characters escaped, cut short if long

    // "line 2, column 16: "0" is not a byte (two hex digits)"
    std::string describe() const;
};

class ListingReader {
public:
    class Sink {
    public:
        virtual void bytes(const std::uint8_t* data, std::size_t size) = 0;
        virtual void note(std::string_view line) = 0;
        virtual void badToken(const ListingError& error) = 0;

    protected:
        ~Sink() = default;
    };

    explicit ListingReader(Sink& sink) : sink(sink) {}

    void feed(const char* text, std::size_t size);
    // The end of the input: a last line without a line end counts too.
    void finish();

private:
    enum class State { LineStart, Prefix, Note, Between, Token };

    std::size_t readBytes(const char* input, std::size_t size, std::size_t at);
    void step(char c);
    void startLine(char c);
    void endToken();
    void newLine();
    void replayPrefix();
    void emit(std::uint8_t byte) {
        if (pendingSize == sizeof pending) flush();
        pending[pendingSize++] = byte;
    }
    void flush();

    Sink& sink;
    State state = State::LineStart;
    long line = 1;
    long column = 0;  // of the character last read
    long tokenColumn = 0;
    std::size_t tokenLength = 0;
    std::string token;  // its first characters, for the report
    std::string text;   // a note's line, or the start of a line that may be one
    std::uint8_t pending[4096];
    std::size_t pendingSize = 0;
};

}  // namespace civ
