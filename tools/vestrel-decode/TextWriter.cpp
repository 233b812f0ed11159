#include "TextWriter.h"

TextWriter::TextWriter(Output& output, const civ::AddressNames& names)
    : output(output), out(output.buffer()) {
    for (int address = 0; address < 256; ++address) {
        const auto byte = static_cast<std::uint8_t>(address);
        civ::appendHex(shownAddress[address], &byte, 1, false);
        if (!names.of(byte).empty()) {
            shownAddress[address] += ' ';
            appendPrintable(shownAddress[address], names.of(byte));
        }
    }
}

void TextWriter::start(const Stamp* stamp) {
    if (!stamp) return;
    appendLocalTime(out, *stamp);
    out += ' ';
}

void TextWriter::end() {
    out += '\n';
    output.lineDone();
}

void TextWriter::address(std::uint8_t address) { out += shownAddress[address]; }

void TextWriter::frame(const Stamp* stamp, const FrameEvent& event) {
    const civ::Frame& frame = event.frame;
    start(stamp);
    address(frame.from);
    out += " > ";
    address(frame.to);
    out += ": ";
    civ::appendHex(out, &frame.command, 1, false);
    if (event.decoded.command && event.decoded.command->sub >= 0) {
        out += ' ';
        civ::appendHex(out, frame.data, 1, false);
    }
    out += ' ';
    out += event.decoded.meaning;
    if (event.answerMs >= 0) {
        out += " (after ";
        appendMilliseconds(out, event.answerMs);
        out += " ms)";
    }
    const auto& warnings = event.decoded.warnings;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        out += i == 0 ? "  ! " : "; ";
        out += warnings[i];
    }
    end();
}

void TextWriter::jam(const Stamp* stamp, std::size_t count) {
    start(stamp);
    out += "jam: ";
    if (count == 3) {
        out += "FC FC FC";
    } else {
        appendDecimal(out, count);
        out += " bytes of FC";
    }
    end();
}

void TextWriter::noise(const Stamp* stamp, const civ::Noise& noise) {
    start(stamp);
    out += "noise: ";
    appendDecimal(out, noise.count);
    out += noise.count == 1 ? " byte, " : " bytes, ";
    out += noiseKindText(noise.kind);
    out += ": ";
    civ::appendHex(out, noise.sample, noise.sampleSize, true);
    if (noise.count > noise.sampleSize) out += " ...";
    end();
}

void TextWriter::note(const Stamp* stamp, std::string_view text) {
    start(stamp);
    out += "note: ";
    appendPrintable(out, text);
    end();
}

void TextWriter::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning) {
    start(stamp);
    out += "no answer within 1 s: ";
    address(request.from);
    out += " > ";
    address(request.to);
    out += ": ";
    out += meaning;
    end();
}

namespace {
void counted(std::string& out, unsigned long long count, const char* one, const char* many) {
    appendDecimal(out, count);
    out += ' ';
    out += count == 1 ? one : many;
}
}  // namespace

void TextWriter::summary(const Summary& summary) {
    out += "summary: ";
    counted(out, summary.frames, "frame", "frames");
    out += ", ";
    counted(out, summary.jams, "jam", "jams");
    out += ", ";
    counted(out, summary.noiseBytes, "noise byte", "noise bytes");
    if (summary.skippedTokens > 0) {
        out += ", ";
        counted(out, summary.skippedTokens, "token skipped", "tokens skipped");
    }
    out += '\n';
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        const Summary::Address& counts = summary.of(address);
        if (counts.sent == 0 && counts.unanswered == 0) continue;
        out += "  ";
        this->address(address);
        out += ": ";
        appendDecimal(out, counts.sent);
        out += " sent, ";
        appendDecimal(out, counts.requests);
        out += " requests, ";
        appendDecimal(out, counts.answers);
        out += " answers (";
        appendDecimal(out, counts.ok);
        out += " OK, ";
        appendDecimal(out, counts.ng);
        out += " NG), ";
        appendDecimal(out, counts.unanswered);
        out += " unanswered";
        if (counts.unasked > 0) {
            out += ", ";
            counted(out, counts.unasked, "answer nobody asked for", "answers nobody asked for");
        }
        const Summary::AnswerTimes times = summary.answerTimes(address);
        if (times.count > 0) {
            out += ", answer time median ";
            appendMilliseconds(out, times.medianMs);
            out += " ms, worst ";
            appendMilliseconds(out, times.worstMs);
            out += " ms";
        }
        out += '\n';
    }
    output.lineDone();
}
