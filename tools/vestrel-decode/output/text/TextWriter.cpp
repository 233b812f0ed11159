#include "TextWriter.h"

#include "Models.h"
#include "Text.h"

#include <cmath>
#include <cstring>

TextWriter::TextWriter(Output& output, const civ::AddressNames& names) : out(output) {
    static const char digits[] = "0123456789ABCDEF";
    for (int address = 0; address < 256; ++address) {
        std::string& shown = shownAddress[address];
        shown = {digits[address >> 4], digits[address & 15]};
        const std::string& name = names.of(static_cast<std::uint8_t>(address));
        // A model's name waits for a whole frame; the user's own names are always shown.
        const civ::Model* model = civ::findModel(static_cast<std::uint8_t>(address));
        if (!model || name != model->name) named[address] = true;
        if (!name.empty()) shown += ' ';
        civ::appendEscaped(shown, name);  // the user's names too: nothing raw on a terminal
        Padded& padded = paddedAddress[address];
        if (shown.size() < sizeof padded.text) {
            shown.copy(padded.text, shown.size());
            padded.size = shown.size();
        }
    }
}

char* TextWriter::copyAddress(char* to, std::uint8_t address) const {
    if (!named[address]) return Output::hexByte(to, address);  // no name for what garbled bytes say
    const Padded& padded = paddedAddress[address];
    if (padded.size == 0) return Output::copy(to, shownAddress[address]);
    std::memcpy(to, padded.text, sizeof padded.text);
    return to + padded.size;
}

void TextWriter::start(const Stamp* stamp) {
    if (!stamp) return;
    putLocalTime(out, *stamp);
    out.put(' ');
}

void TextWriter::end() {
    out.put('\n');
    out.lineDone();
}

void TextWriter::frame(const Stamp* stamp, const FrameEvent& event) {
    const civ::Frame& frame = event.frame;
    if (civ::showsTalking(frame, event.role)) {  // the addresses of a whole frame are there
        named[frame.from] = true;
        named[frame.to] = true;
    }
    const auto& warnings = event.decoded.warnings;
    start(stamp);
    // The addresses and the command, after one look at the room for them all.
    char* to = out.claim(shownAddress[frame.from].size() + shownAddress[frame.to].size() + 2 * 32 + 16);
    to = copyAddress(to, frame.from);
    const std::size_t rest = shownAddress[frame.to].size() + 2 * 32 + 16;  // what follows a port
    if (!event.port.empty() && event.portSent) to = putPort(to, event.port, rest);
    to = Output::copy(to, " > ");
    to = copyAddress(to, frame.to);
    if (!event.port.empty() && !event.portSent) to = putPort(to, event.port, rest);
    to = Output::copy(to, ": ");
    to = Output::hexByte(to, frame.command);
    if (event.decoded.command && event.decoded.command->sub >= 0 && frame.dataSize > 0) {
        *to++ = ' ';
        to = Output::hexByte(to, frame.data[0]);
    }
    *to++ = ' ';
    out.claimed(to);
    out.put(event.decoded.meaning);
    if (event.answerMs >= 0) {
        out.put(" (");
        putMs(event.answerMs, event.answerResolutionMs);
        out.put(')');
    }
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i == 0) {
            out.put("  ! ");
        } else {
            out.put("; ");
        }
        out.put(warnings[i]);
    }
    end();
}

// The program's name after its address, in a hub's record: "E0 controller (wsjtx)". Takes
// the room claimed so far, and claims what the frame's line still needs.
char* TextWriter::putPort(char* to, std::string_view port, std::size_t rest) {
    out.claimed(to);
    out.put(" (");
    out.putPrintable(port);
    out.put(')');
    return out.claim(rest);
}

void TextWriter::jam(const Stamp* stamp, std::size_t count) {
    start(stamp);
    if (count == 3) {
        out.put("jam: FC FC FC");
    } else {
        out.put("jam: ");
        out.putDecimal(count);
        out.put(" bytes of FC");
    }
    end();
}

void TextWriter::noise(const Stamp* stamp, const civ::Noise& noise) {
    start(stamp);
    out.put("noise: ");
    out.putDecimal(noise.count);
    out.put(noise.count == 1 ? std::string_view(" byte, ") : std::string_view(" bytes, "));
    out.put(noiseKindText(noise.kind));
    out.put(": ");
    out.putHex(noise.sample, noise.sampleSize, true);
    if (noise.count > noise.sampleSize) out.put(" ...");
    end();
}

void TextWriter::note(const Stamp* stamp, std::string_view text) {
    start(stamp);
    out.put("note: ");
    out.putPrintable(text);
    end();
}

void TextWriter::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                            std::string_view why, std::uint64_t, std::string_view port) {
    start(stamp);
    out.put(why);
    out.put(": ");
    out.put(shownAddress[request.from]);
    if (!port.empty()) {  // in a hub's record, the program that asked
        out.put(" (");
        out.putPrintable(port);
        out.put(')');
    }
    out.put(" > ");
    out.put(shownAddress[request.to]);
    out.put(": ");
    out.put(meaning);
    end();
}

void TextWriter::counted(unsigned long long count, std::string_view one, std::string_view many) {
    out.putDecimal(count);
    out.put(' ');
    out.put(count == 1 ? one : many);
}

// The text form tells each frame's own values; a radio's state adds nothing a reader of it
// does not see in the frame before.
void TextWriter::radio(const Stamp*, const civ::RadioState&) {}

void TextWriter::summary(const Summary& summary) {
    out.put("summary: ");
    counted(summary.frames, "frame", "frames");
    out.put(", ");
    counted(summary.jams, "jam", "jams");
    out.put(", ");
    counted(summary.noiseBytes, "noise byte", "noise bytes");
    if (summary.skippedTokens > 0) {
        out.put(", ");
        counted(summary.skippedTokens, "token skipped", "tokens skipped");
    }
    if (summary.framesLost > 0) {
        out.put(", ");
        counted(summary.framesLost, "frame lost: the reader stalled", "frames lost: the reader stalled");
    }
    out.put('\n');
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        const Summary::Address& counts = summary.of(address);
        if (counts.sent == 0 && counts.unanswered == 0) continue;
        out.put("  ");
        out.put(shownAddress[address]);
        out.put(": ");
        exchanges(counts, "");
        if (counts.unasked > 0) {
            out.put(", ");
            counted(counts.unasked, "answer nobody asked for", "answers nobody asked for");
        }
        const Summary::AnswerTimes times = summary.answerTimes(address);
        if (times.count > 0) {
            out.put(", answer time median ");
            putFigure(times.medianMs, times.resolutionMs);
            out.put(", worst ");
            putFigure(times.worstMs, times.resolutionMs);
            if (times.resolutionMs > 0) {
                out.put(" (+/- ");
                out.putDecimal(static_cast<unsigned>(times.resolutionMs));
                out.put(" ms: the input came in batches)");
            }
        }
        out.put('\n');
    }
    programRows(summary);
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        if (!summary.mayBeShared(address)) continue;
        const Summary::Address& counts = summary.of(address);
        out.put("  hint: ");
        out.put(shownAddress[address]);
        out.put(" asked again before its answer ");
        counted(counts.reasked, "time", "times");
        out.put(" and collected ");
        counted(counts.unaskedFor, "answer", "answers");
        out.put(" it did not ask for: two programs may share the controller address ");
        char hex[2];
        Output::hexByte(hex, address);
        out.put(std::string_view(hex, 2));
        out.put(". Give each its own address in its CI-V settings (E1, E2, ...: a radio answers the "
                "address that asked), or connect them through vestrel-hub, which shares one port\n");
    }
    out.lineDone();
}

// In a hub's record, a row per program: what it sent the radio, and the answers it received.
void TextWriter::programRows(const Summary& summary) {
    for (const auto& [name, counts] : summary.programs) {
        out.put("  program ");
        out.putPrintable(name);
        out.put(": ");
        exchanges(counts, " received");
        out.put('\n');
    }
}

// "12 sent, 10 requests, 9 answers (8 OK, 1 NG), 1 unanswered", with a word after "answers".
void TextWriter::exchanges(const Summary::Exchanges& counts, std::string_view answersWere) {
    out.putDecimal(counts.sent);
    out.put(" sent, ");
    counted(counts.requests, "request", "requests");
    out.put(", ");
    counted(counts.answers, "answer", "answers");
    out.put(answersWere);
    out.put(" (");
    out.putDecimal(counts.ok);
    out.put(" OK, ");
    out.putDecimal(counts.ng);
    out.put(" NG), ");
    out.putDecimal(counts.unanswered);
    out.put(" unanswered");
}

// "8.7 ms"; from batches to their resolution: "20 ms".
void TextWriter::putFigure(double ms, int resolutionMs) {
    if (resolutionMs > 0) {
        out.putDecimal(static_cast<unsigned long long>(std::llround(ms / resolutionMs)) *
                       static_cast<unsigned long long>(resolutionMs));
    } else {
        out.putMilliseconds(ms);
    }
    out.put(" ms");
}

// "after 8.7 ms" when the times are exact; from batches, the figure to its resolution:
// "after 20 +/- 10 ms", or "within 10 ms" when both came in one batch.
void TextWriter::putMs(double ms, int resolutionMs) {
    if (resolutionMs > 0 && std::llround(ms / resolutionMs) == 0) {
        out.put("within ");
        out.putDecimal(static_cast<unsigned>(resolutionMs));
        out.put(" ms");
        return;
    }
    out.put("after ");
    if (resolutionMs > 0) {
        out.putDecimal(static_cast<unsigned long long>(std::llround(ms / resolutionMs)) *
                       static_cast<unsigned long long>(resolutionMs));
        out.put(" +/- ");  // a batch either way
        out.putDecimal(static_cast<unsigned>(resolutionMs));
        out.put(" ms");
    } else {
        putFigure(ms, 0);
    }
}
