// libFuzzer target: any input, as a listing or as raw bus bytes, in pieces of any size and at
// any times, through the whole decoder and both output forms. Under AddressSanitizer and
// UndefinedBehaviorSanitizer it must find nothing, and what must always hold is checked:
// every bus byte is told in exactly one event, every JSON line is valid JSON in valid UTF-8,
// and every text line is valid UTF-8 without a control character.

#include "Addresses.h"
#include "Decoder.h"
#include "JsonWriter.h"
#include "ListingReader.h"
#include "Output.h"
#include "TextWriter.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void broken(const char* what, const std::string& line = {}) {
    std::fprintf(stderr, "broken: %s\n%s\n", what, line.c_str());
    std::abort();
}

// Passes every event on, and adds up the bus bytes the events account for.
class Counting : public EventWriter {
public:
    explicit Counting(EventWriter& next) : next(next) {}
    void frame(const Stamp* stamp, const FrameEvent& event) override {
        busBytes += event.frame.busBytes;
        next.frame(stamp, event);
    }
    void jam(const Stamp* stamp, std::size_t count) override {
        busBytes += count;
        next.jam(stamp, count);
    }
    void noise(const Stamp* stamp, const civ::Noise& noise) override {
        busBytes += noise.count;
        next.noise(stamp, noise);
    }
    void note(const Stamp* stamp, std::string_view text) override { next.note(stamp, text); }
    void unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                    std::string_view why, std::uint64_t requestEvent, std::string_view port) override {
        next.unanswered(stamp, request, meaning, why, requestEvent, port);
    }
    void radio(const Stamp* stamp, const civ::RadioState& state) override { next.radio(stamp, state); }
    void summary(const Summary& summary) override { next.summary(summary); }

    std::size_t busBytes = 0;

private:
    EventWriter& next;
};

// The bytes a listing stands for, read on their own.
class ByteCount : public civ::ListingReader::Sink {
public:
    void bytes(const std::uint8_t*, std::size_t size) override { count += size; }
    void note(std::string_view) override {}
    void badToken(const civ::ListingError&) override {}
    std::size_t count = 0;
};

// Strict UTF-8, written apart from the decoder's own so that one cannot excuse the other.
bool validUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                           : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                            : 0;
        if (length == 0 || at + length > text.size()) return false;
        unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        at += length;
    }
    return true;
}

// A JSON value as RFC 8259 has it; at moves past it.
class JsonCheck {
public:
    explicit JsonCheck(const std::string& text) : text(text) {}
    bool object() { return value() && at == text.size() && text[0] == '{'; }

private:
    bool value(int depth = 0) {
        if (depth > 8 || at >= text.size()) return false;
        switch (text[at]) {
            case '{': return members('}', depth, true);
            case '[': return members(']', depth, false);
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }
    bool members(char close, int depth, bool named) {
        ++at;
        if (peek(close)) return ++at, true;
        for (;;) {
            if (named && !(string() && peek(':') && ++at)) return false;
            if (!value(depth + 1)) return false;
            if (peek(close)) return ++at, true;
            if (!peek(',')) return false;
            ++at;
        }
    }
    bool string() {
        if (!peek('"')) return false;
        for (++at; at < text.size(); ++at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '"') return ++at, true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (++at >= text.size()) return false;
            const char escaped = text[at];
            if (escaped == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (++at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
                }
            } else if (std::string("\"\\/bfnrt").find(escaped) == std::string::npos) {
                return false;
            }
        }
        return false;
    }
    bool number() {
        const std::size_t start = at;
        if (peek('-')) ++at;
        if (peek('0')) {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (peek('.') && !(++at, digits())) return false;
        return at > start;
    }
    bool digits() {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at > start;
    }
    bool word(const char* literal) {
        const std::string expected(literal);
        if (text.compare(at, expected.size(), expected) != 0) return false;
        at += expected.size();
        return true;
    }
    bool peek(char c) const { return at < text.size() && text[at] == c; }

    const std::string& text;
    std::size_t at = 0;
};

void checkLines(const std::string& written, bool json) {
    std::size_t start = 0;
    while (start < written.size()) {
        const std::size_t end = written.find('\n', start);
        if (end == std::string::npos) broken("a line without its end", written.substr(start));
        const std::string line = written.substr(start, end - start);
        if (!validUtf8(line)) broken("not UTF-8", line);
        if (json && !JsonCheck(line).object()) broken("not a JSON object", line);
        for (const char c : line) {
            if (!json && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) broken("a control character", line);
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input's size picks the form of input and output, the timing and the size of the
    // pieces, so that every listing can start the fuzzing as it stands.
    const bool binary = size & 1, json = size & 2, stamped = size & 4, live = size & 8;
    const std::size_t piece = 1 + size / 16 % 97;

    char* written = nullptr;
    std::size_t writtenSize = 0;
    std::FILE* memory = open_memstream(&written, &writtenSize);
    static std::FILE* const nowhere = std::fopen("/dev/null", "wb");  // the skip reports
    {
        Output output(memory);
        Output errors(nowhere);
        civ::AddressNames names;
        names.name(0x94, std::string("rig\x1B[2J\xFF\"\\", 10));  // a name that must not reach a terminal raw
        TextWriter text(output, names);
        JsonWriter jsonLines(output);
        Counting writer(json ? static_cast<EventWriter&>(jsonLines) : text);
        Decoder decoder(writer, errors, Decoder::Settings{stamped});
        decoder.startSource(Source{"fuzz", binary, live ? Timing::Batches : Timing::Exact});
        double now = 0;
        for (std::size_t at = 0; at < size; at += piece) {
            const std::size_t length = size - at < piece ? size - at : piece;
            now += at / piece % 3 == 0 ? 0.3 : 0.01;  // quiet lines now and then; some requests expire
            if (live) decoder.timePassed(Moment{now - 0.005, {}});
            decoder.input(reinterpret_cast<const char*>(data + at), length, Moment{now, {}});
        }
        decoder.timePassed(Moment{now + 2, {}});
        decoder.finish();
        writer.summary(decoder.summary());
        output.flush();

        std::size_t busBytes = size;
        if (!binary) {
            ByteCount counted;
            civ::ListingReader reader(counted);
            reader.feed(reinterpret_cast<const char*>(data), size);
            reader.finish();
            busBytes = counted.count;
        }
        if (writer.busBytes != busBytes) broken("bus bytes lost or told twice");
    }
    std::fclose(memory);
    checkLines(std::string(written, writtenSize), json);
    std::free(written);
    return 0;
}
