/*
 * Writes each event as one JSON object on its own line. start opens the object with its kind and,
 * when the event is stamped, its UTC time; the event's fields follow; end closes the object and
 * tells the output a line is done, so that it may write out. A frame gets hex fields for its
 * addresses, command and data, and gets a decoded field only when the decoder set one. The summary
 * writes per-address maps that hold only the addresses with a nonzero count.
 */
#include "JsonWriter.h"

namespace {
const char* roleName(civ::Role role) {
    switch (role) {
        case civ::Role::Request: return "request";
        case civ::Role::Answer: return "answer";
        case civ::Role::Broadcast: return "broadcast";
        case civ::Role::Unasked: return "unasked";
        case civ::Role::CutOff: return "cut off";
    }
    // Reached only for a value outside the listed roles.
    return "";
}
}  // namespace

// Leaves the object open; each writer adds its fields and must call end, or the line is never
// closed.
void JsonWriter::start(const char* kind, const Stamp* stamp) {
    out += "{\"kind\":\"";
    out += kind;
    out += '"';
    if (stamp) {
        out += ",\"time\":\"";
        appendUtcTime(out, *stamp);
        out += '"';
    }
}

void JsonWriter::end() {
    out += "}\n";
    output.lineDone();
}

// Writes hex with no blanks, so a single byte 0xE0 becomes "from":"E0".
void JsonWriter::hexField(const char* name, const std::uint8_t* data, std::size_t size) {
    out += ",\"";
    out += name;
    out += "\":\"";
    civ::appendHex(out, data, size, false);
    out += '"';
}

void JsonWriter::frame(const Stamp* stamp, const FrameEvent& event) {
    const civ::Frame& frame = event.frame;
    const civ::Decoded& decoded = event.decoded;
    start("frame", stamp);
    hexField("from", &frame.from, 1);
    hexField("to", &frame.to, 1);
    hexField("command", &frame.command, 1);
    hexField("data", frame.data, frame.dataSize);
    out += ",\"meaning\":\"";
    appendJsonEscaped(out, decoded.meaning);
    out += "\",\"role\":\"";
    out += roleName(event.role);
    out += '"';
    // A negative answerMs means no request time is known, and the field is left out.
    if (event.answerMs >= 0) {
        out += ",\"answer_ms\":";
        appendMilliseconds(out, event.answerMs);
    }
    if (decoded.frequencyHz) {
        out += ",\"frequency_hz\":";
        appendDecimal(out, *decoded.frequencyHz);
    }
    if (decoded.mode) {
        out += ",\"mode\":\"";
        out += civ::modeName(*decoded.mode);
        out += '"';
    }
    // A filter of 0 counts as none, so no field is written.
    if (decoded.filter > 0) {
        out += ",\"filter\":";
        appendDecimal(out, static_cast<unsigned>(decoded.filter));
    }
    if (decoded.reply != civ::Reply::None) {
        // Any reply other than None and Ok is written as NG.
        out += decoded.reply == civ::Reply::Ok ? ",\"reply\":\"OK\"" : ",\"reply\":\"NG\"";
    }
    if (decoded.ptt) out += *decoded.ptt ? ",\"ptt\":true" : ",\"ptt\":false";
    if (decoded.level) {
        out += ",\"level\":";
        appendDecimal(out, static_cast<unsigned>(*decoded.level));
    }
    if (decoded.text) {
        out += ",\"text\":\"";
        appendJsonEscaped(out, *decoded.text);
        out += '"';
    }
    if (!decoded.warnings.empty()) {
        out += ",\"warnings\":[";
        for (std::size_t i = 0; i < decoded.warnings.size(); ++i) {
            // A comma goes before every warning except the first.
            if (i > 0) out += ',';
            out += '"';
            appendJsonEscaped(out, decoded.warnings[i]);
            out += '"';
        }
        out += ']';
    }
    end();
}

void JsonWriter::jam(const Stamp* stamp, std::size_t count) {
    start("jam", stamp);
    out += ",\"bytes\":";
    appendDecimal(out, count);
    end();
}

void JsonWriter::noise(const Stamp* stamp, const civ::Noise& noise) {
    start("noise", stamp);
    out += ",\"bytes\":";
    appendDecimal(out, noise.count);
    hexField("data", noise.sample, noise.sampleSize);  // the first bytes only, when there are many
    out += ",\"meaning\":\"";
    out += noiseKindText(noise.kind);
    out += '"';
    end();
}

void JsonWriter::note(const Stamp* stamp, std::string_view text) {
    start("note", stamp);
    out += ",\"text\":\"";
    appendJsonEscaped(out, text);
    out += '"';
    end();
}

// Written with kind "note", so it reads like any other note; the text and a one-entry warnings
// array both say there was no answer.
void JsonWriter::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning) {
    start("note", stamp);
    out += ",\"text\":\"no answer within 1 s\"";
    hexField("from", &request.from, 1);
    hexField("to", &request.to, 1);
    hexField("command", &request.command, 1);
    out += ",\"meaning\":\"";
    appendJsonEscaped(out, meaning);
    out += "\",\"warnings\":[\"no answer within 1 s\"]";
    end();
}

namespace {
template <class Field>
void perAddress(std::string& out, const char* name, const Summary& summary, Field field) {
    out += ",\"";
    out += name;
    out += "\":{";
    bool first = true;
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        const unsigned long long count = field(summary.of(address));
        if (count == 0) continue;
        out += first ? "\"" : ",\"";
        first = false;
        civ::appendHex(out, &address, 1, false);
        out += "\":";
        appendDecimal(out, count);
    }
    out += '}';
}
}  // namespace

void JsonWriter::summary(const Summary& summary) {
    // The summary is never stamped.
    start("summary", nullptr);
    out += ",\"frames\":";
    appendDecimal(out, summary.frames);
    perAddress(out, "sent", summary, [](const Summary::Address& a) { return a.sent; });
    perAddress(out, "requests", summary, [](const Summary::Address& a) { return a.requests; });
    perAddress(out, "answers", summary, [](const Summary::Address& a) { return a.answers; });
    perAddress(out, "ok", summary, [](const Summary::Address& a) { return a.ok; });
    perAddress(out, "ng", summary, [](const Summary::Address& a) { return a.ng; });
    perAddress(out, "unanswered", summary, [](const Summary::Address& a) { return a.unanswered; });
    perAddress(out, "unasked", summary, [](const Summary::Address& a) { return a.unasked; });
    out += ",\"jams\":";
    appendDecimal(out, summary.jams);
    out += ",\"noise_bytes\":";
    appendDecimal(out, summary.noiseBytes);
    out += ",\"skipped_tokens\":";
    appendDecimal(out, summary.skippedTokens);
    // Uses the same scheme as perAddress: only addresses that had answers appear, each with its
    // count, median and worst time in milliseconds.
    out += ",\"answer_ms\":{";
    bool first = true;
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        const Summary::AnswerTimes times = summary.answerTimes(address);
        if (times.count == 0) continue;
        out += first ? "\"" : ",\"";
        first = false;
        civ::appendHex(out, &address, 1, false);
        out += "\":{\"count\":";
        appendDecimal(out, times.count);
        out += ",\"median\":";
        appendMilliseconds(out, times.medianMs);
        out += ",\"worst\":";
        appendMilliseconds(out, times.worstMs);
        out += '}';
    }
    out += '}';
    end();
}
