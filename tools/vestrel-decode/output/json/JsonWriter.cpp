#include "JsonWriter.h"

#include <array>
#include <cstring>
#include <cmath>

namespace {
// A short name kept in room enough to copy it whole at one fixed size.
struct ShortName {
    char text[16] = {};
    std::size_t size = 0;
};
ShortName shortName(std::string_view name) {
    ShortName kept;
    if (name.size() < sizeof kept.text) {
        name.copy(kept.text, name.size());
        kept.size = name.size();
    }
    return kept;
}
char* copyShort(char* to, const ShortName& name) {
    std::memcpy(to, name.text, sizeof name.text);
    return to + name.size;
}

// The modes' and the roles' names, made once as the program starts (a name too long to keep
// is copied as it is).
const std::array<ShortName, 256> modeNames = [] {
    std::array<ShortName, 256> all{};
    for (int code = 0; code < 256; ++code) {
        if (const auto known = civ::modeOf(static_cast<std::uint8_t>(code))) all[code] = shortName(civ::modeName(*known));
    }
    return all;
}();
char* copyMode(char* to, civ::Mode mode) {
    const ShortName& name = modeNames[static_cast<std::uint8_t>(mode)];
    return name.size > 0 ? copyShort(to, name) : Output::copy(to, civ::modeName(mode));
}

struct RoleNames {
    std::array<ShortName, 8> names{};
    std::size_t longest = 0;
};
const RoleNames roleNames = [] {
    RoleNames kept;
    for (std::size_t code = 0; code < kept.names.size(); ++code) {
        const std::string_view name = roleName(static_cast<civ::Role>(code));
        kept.names[code] = shortName(name);
        if (name.size() > kept.longest) kept.longest = name.size();
    }
    return kept;
}();
char* copyRole(char* to, civ::Role role) {
    const auto code = static_cast<std::size_t>(role);
    return code < roleNames.names.size() && roleNames.names[code].size > 0 ? copyShort(to, roleNames.names[code])
                                                                            : Output::copy(to, roleName(role));
}
}  // namespace

// Every object starts with its kind; the fields after it each start with their comma.
void JsonWriter::start(std::string_view kind, const Stamp* stamp) {
    char* to = out.claim(16 + kind.size());
    to = Output::copy(to, "{\"kind\":\"");
    to = Output::copy(to, kind);
    *to++ = '"';
    out.claimed(to);
    if (stamp) {
        out.put(",\"time\":\"");
        putUtcTime(out, *stamp);
        out.put('"');
    }
}

void JsonWriter::end() {
    out.put("}\n");
    out.lineDone();
}

void JsonWriter::frame(const Stamp* stamp, const FrameEvent& event) {
    const civ::Frame& frame = event.frame;
    const civ::Decoded& decoded = event.decoded;
    // The fields of bounded size, each run of them written after one look at the room.
    char* to;
    if (stamp) {
        start("frame", stamp);
        to = out.claim(64 + 2 * frame.dataSize + decoded.meaning.size());
    } else {
        to = out.claim(80 + 2 * frame.dataSize + decoded.meaning.size());
        to = Output::copy(to, "{\"kind\":\"frame\"");
    }
    // The addresses and the command: a template copied whole, with their digits put in.
    static constexpr char addressed[48] = ",\"from\":\"..\",\"to\":\"..\",\"command\":\"..\",\"data\":\"";
    static_assert(sizeof addressed == 48 && addressed[46] == '\0', "the template's size is its copy's");
    std::memcpy(to, addressed, sizeof addressed);
    Output::hexByte(to + 9, frame.from);
    Output::hexByte(to + 19, frame.to);
    Output::hexByte(to + 34, frame.command);
    to = Output::hex(to + 46, frame.data, frame.dataSize);
    to = Output::copy(to, "\",\"meaning\":\"");
    const std::size_t plain = Output::copyPlain(to, decoded.meaning);  // as it always is
    out.claimed(to + plain);
    if (plain < decoded.meaning.size()) out.putJsonEscapedRest(std::string_view(decoded.meaning).substr(plain));
    to = out.claim(64 + roleNames.longest);
    to = Output::copy(to, "\",\"role\":\"");
    to = copyRole(to, event.role);
    *to++ = '"';
    // Garbled bytes can look like any address: the page gives a frame's addresses lanes only
    // when a whole frame shows them talking.
    if (!civ::showsTalking(frame, event.role)) to = Output::copy(to, ",\"shows_talking\":false");
    out.claimed(to);
    if (!event.port.empty()) {
        out.put(",\"port\":\"");
        out.putJsonEscaped(event.port);
        // The program's side of the frame: what it sent, unless it is what it was handed.
        out.put(event.portSent ? std::string_view("\"") : std::string_view("\",\"port_received\":true"));
    }
    if (event.answerMs >= 0) {
        out.put(",\"answer_ms\":");
        putAnswerMs(event.answerMs, event.answerResolutionMs);
        if (event.answerResolutionMs > 0) {
            out.put(",\"answer_resolution_ms\":");
            out.putDecimal(static_cast<unsigned>(event.answerResolutionMs));
        }
    }
    to = out.claim(256);
    if (decoded.frequencyHz) {
        to = Output::copy(to, ",\"frequency_hz\":");
        to = Output::decimal(to, *decoded.frequencyHz);
    }
    if (decoded.mode) {
        to = Output::copy(to, ",\"mode\":\"");
        to = copyMode(to, *decoded.mode);
        *to++ = '"';
    }
    if (decoded.filter > 0) {
        to = Output::copy(to, ",\"filter\":");
        to = Output::decimal(to, static_cast<unsigned>(decoded.filter));
    }
    if (decoded.reply == civ::Reply::Ok) to = Output::copy(to, ",\"reply\":\"OK\"");
    if (decoded.reply == civ::Reply::Ng) to = Output::copy(to, ",\"reply\":\"NG\"");
    if (decoded.ptt) to = *decoded.ptt ? Output::copy(to, ",\"ptt\":true") : Output::copy(to, ",\"ptt\":false");
    if (decoded.level) {
        to = Output::copy(to, ",\"level\":");
        to = Output::decimal(to, static_cast<unsigned>(*decoded.level));
    }
    if (decoded.filterWidthHz) {
        to = Output::copy(to, ",\"filter_width_hz\":");
        to = Output::decimal(to, *decoded.filterWidthHz);
    }
    if (decoded.offsetHz) {
        to = Output::copy(to, *decoded.offsetHz < 0 ? ",\"offset_hz\":-" : ",\"offset_hz\":");
        to = Output::decimal(to, static_cast<unsigned long long>(*decoded.offsetHz < 0 ? -*decoded.offsetHz : *decoded.offsetHz));
    }
    if (!decoded.sMeter && !decoded.reading && !decoded.dataMode && !decoded.settingItem && !decoded.text && decoded.warnings.empty()) {
        if (event.requestEvent > 0) {
            to = Output::copy(to, ",\"request_event\":");
            to = Output::decimal(to, event.requestEvent);
        }
        to = Output::copy(to, "}\n");  // the usual frame ends here
        out.claimed(to);
        out.lineDone();
        return;
    }
    out.claimed(to);
    if (decoded.sMeter) {
        out.put(",\"s_meter\":\"");
        out.put(*decoded.sMeter);
        out.put('"');
    }
    if (decoded.reading) {
        out.put(",\"reading\":\"");
        out.put(*decoded.reading);
        out.put('"');
    }
    if (decoded.dataMode) {
        out.put(",\"data_mode\":\"");
        out.put(*decoded.dataMode);
        out.put('"');
    }
    if (decoded.settingItem) {
        out.put(",\"setting\":\"");
        out.put(*decoded.settingItem);
        out.put('"');
    }
    if (decoded.text) {
        out.put(",\"text\":\"");
        out.putJsonEscaped(*decoded.text);
        out.put('"');
    }
    if (!decoded.warnings.empty()) {
        out.put(",\"warnings\":[");
        for (std::size_t i = 0; i < decoded.warnings.size(); ++i) {
            if (i > 0) out.put(',');
            out.put('"');
            out.putJsonEscaped(decoded.warnings[i]);
            out.put('"');
        }
        out.put(']');
    }
    if (event.requestEvent > 0) {
        out.put(",\"request_event\":");
        out.putDecimal(event.requestEvent);
    }
    end();
}

void JsonWriter::jam(const Stamp* stamp, std::size_t count) {
    start("jam", stamp);
    out.put(",\"bytes\":");
    out.putDecimal(count);
    end();
}

void JsonWriter::noise(const Stamp* stamp, const civ::Noise& noise) {
    start("noise", stamp);
    out.put(",\"bytes\":");
    out.putDecimal(noise.count);
    out.put(",\"data\":\"");  // the first bytes only, when there are many
    out.putHex(noise.sample, noise.sampleSize, false);
    out.put("\",\"meaning\":\"");
    out.put(noiseKindText(noise.kind));
    out.put('"');
    end();
}

void JsonWriter::note(const Stamp* stamp, std::string_view text) {
    start("note", stamp);
    out.put(",\"text\":\"");
    out.putJsonEscaped(text);
    out.put('"');
    end();
}

void JsonWriter::unanswered(const Stamp* stamp, const civ::Request& request, std::string_view meaning,
                            std::string_view why, std::uint64_t requestEvent, std::string_view port) {
    start("note", stamp);
    out.put(",\"text\":\"");
    out.putJsonEscaped(why);
    out.put("\",\"from\":\"");
    out.putHex(&request.from, 1, false);
    out.put("\",\"to\":\"");
    out.putHex(&request.to, 1, false);
    out.put("\",\"command\":\"");
    out.putHex(&request.command, 1, false);
    out.put("\",\"meaning\":\"");
    out.putJsonEscaped(meaning);
    out.put("\",\"warnings\":[\"");
    out.putJsonEscaped(why);
    out.put("\"]");
    if (!port.empty()) {
        out.put(",\"port\":\"");
        out.putJsonEscaped(port);
        out.put('"');
    }
    if (requestEvent > 0) {
        out.put(",\"request_event\":");
        out.putDecimal(requestEvent);
    }
    end();
}

void JsonWriter::radio(const Stamp* stamp, const civ::RadioState& state) {
    char* to;
    if (stamp) {
        start("radio", stamp);
        to = out.claim(512);  // every field but the data modes is of bounded size
    } else {
        to = out.claim(512 + 16);
        to = Output::copy(to, "{\"kind\":\"radio\"");
    }
    to = Output::copy(to, ",\"address\":\"");
    to = Output::hexByte(to, state.address);
    *to++ = '"';
    if (state.frequencyHz) {
        to = Output::copy(to, ",\"frequency_hz\":");
        to = Output::decimal(to, *state.frequencyHz);
    }
    if (state.mode) {
        to = Output::copy(to, ",\"mode\":\"");
        to = copyMode(to, *state.mode);
        *to++ = '"';
    }
    if (state.filter > 0) {
        to = Output::copy(to, ",\"filter\":");
        to = Output::decimal(to, static_cast<unsigned>(state.filter));
    }
    if (state.dataMode) {
        out.claimed(to);
        out.put(",\"data_mode\":\"");
        out.put(std::string_view(*state.dataMode));
        out.put('"');
        to = out.claim(384);
    }
    if (state.ptt) to = *state.ptt ? Output::copy(to, ",\"ptt\":true") : Output::copy(to, ",\"ptt\":false");
    if (state.split) to = *state.split ? Output::copy(to, ",\"split\":true") : Output::copy(to, ",\"split\":false");
    // What it transmits on, and the other half of its state.
    if (const auto hertz = state.transmitFrequencyHz()) {
        to = Output::copy(to, ",\"tx_frequency_hz\":");
        to = Output::decimal(to, *hertz);
    }
    if (const auto mode = state.transmitMode()) {
        to = Output::copy(to, ",\"tx_mode\":\"");
        to = copyMode(to, *mode);
        *to++ = '"';
    }
    const civ::VfoState& other = state.unselected;
    if (other.frequencyHz) {
        to = Output::copy(to, ",\"unselected_frequency_hz\":");
        to = Output::decimal(to, *other.frequencyHz);
    }
    if (other.mode) {
        to = Output::copy(to, ",\"unselected_mode\":\"");
        to = copyMode(to, *other.mode);
        *to++ = '"';
    }
    if (other.filter > 0) {
        to = Output::copy(to, ",\"unselected_filter\":");
        to = Output::decimal(to, static_cast<unsigned>(other.filter));
    }
    out.claimed(to);
    const auto text = [&](std::string_view name, const std::optional<const char*>& value) {
        if (!value) return;
        out.put(name);
        out.put(std::string_view(*value));
        out.put('"');
    };
    text(",\"unselected_data_mode\":\"", other.dataMode);
    text(",\"vfo\":\"", state.vfo);
    text(",\"band\":\"", state.band);
    to = out.claim(64);
    if (state.dualWatch) to = Output::copy(to, *state.dualWatch ? ",\"dual_watch\":true" : ",\"dual_watch\":false");
    if (state.satellite) to = Output::copy(to, *state.satellite ? ",\"satellite\":true" : ",\"satellite\":false");
    to = Output::copy(to, "}\n");
    out.claimed(to);
    out.lineDone();
}

namespace {
template <class Field>
void perAddress(Output& out, std::string_view name, const Summary& summary, Field field) {
    out.put(",\"");
    out.put(name);
    out.put("\":{");
    bool first = true;
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        const unsigned long long count = field(summary.of(address));
        if (count == 0) continue;
        out.put(first ? std::string_view("\"") : std::string_view(",\""));
        first = false;
        out.putHex(&address, 1, false);
        out.put("\":");
        out.putDecimal(count);
    }
    out.put('}');
}
}  // namespace

void JsonWriter::summary(const Summary& summary) {
    start("summary", nullptr);
    out.put(",\"frames\":");
    out.putDecimal(summary.frames);
    perAddress(out, "sent", summary, [](const Summary::Address& a) { return a.sent; });
    perAddress(out, "requests", summary, [](const Summary::Address& a) { return a.requests; });
    perAddress(out, "answers", summary, [](const Summary::Address& a) { return a.answers; });
    perAddress(out, "ok", summary, [](const Summary::Address& a) { return a.ok; });
    perAddress(out, "ng", summary, [](const Summary::Address& a) { return a.ng; });
    perAddress(out, "unanswered", summary, [](const Summary::Address& a) { return a.unanswered; });
    perAddress(out, "unasked", summary, [](const Summary::Address& a) { return a.unasked; });
    out.put(",\"jams\":");
    out.putDecimal(summary.jams);
    out.put(",\"noise_bytes\":");
    out.putDecimal(summary.noiseBytes);
    out.put(",\"skipped_tokens\":");
    out.putDecimal(summary.skippedTokens);
    out.put(",\"frames_lost\":");
    out.putDecimal(summary.framesLost);
    // The addresses that two programs may share, with the counts that show it.
    out.put(",\"shared\":{");
    bool firstShared = true;
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        if (!summary.mayBeShared(address)) continue;
        out.put(firstShared ? std::string_view("\"") : std::string_view(",\""));
        firstShared = false;
        out.putHex(&address, 1, false);
        out.put("\":{\"reasked\":");
        out.putDecimal(summary.of(address).reasked);
        out.put(",\"unasked_for\":");
        out.putDecimal(summary.of(address).unaskedFor);
        out.put('}');
    }
    out.put('}');
    out.put(",\"answer_ms\":{");
    bool first = true;
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        const Summary::AnswerTimes times = summary.answerTimes(address);
        if (times.count == 0) continue;
        out.put(first ? std::string_view("\"") : std::string_view(",\""));
        first = false;
        out.putHex(&address, 1, false);
        out.put("\":{\"count\":");
        out.putDecimal(times.count);
        out.put(",\"median\":");
        putAnswerMs(times.medianMs, times.resolutionMs);
        out.put(",\"worst\":");
        putAnswerMs(times.worstMs, times.resolutionMs);
        if (times.resolutionMs > 0) {
            out.put(",\"resolution\":");
            out.putDecimal(static_cast<unsigned>(times.resolutionMs));
        }
        out.put('}');
    }
    out.put('}');
    putPrograms(summary);
    end();
}

// In a hub's record, per program: "programs":{"wsjtx":{"sent":3,...}}; else nothing.
void JsonWriter::putPrograms(const Summary& summary) {
    if (summary.programs.empty()) return;
    out.put(",\"programs\":{");
    bool first = true;
    for (const auto& [name, counts] : summary.programs) {
        out.put(first ? std::string_view("\"") : std::string_view(",\""));
        first = false;
        out.putJsonEscaped(name);
        out.put("\":{\"sent\":");
        out.putDecimal(counts.sent);
        out.put(",\"requests\":");
        out.putDecimal(counts.requests);
        out.put(",\"answers\":");
        out.putDecimal(counts.answers);
        out.put(",\"ok\":");
        out.putDecimal(counts.ok);
        out.put(",\"ng\":");
        out.putDecimal(counts.ng);
        out.put(",\"unanswered\":");
        out.putDecimal(counts.unanswered);
        out.put('}');
    }
    out.put('}');
}

// Exact times with a tenth of a millisecond; batch times as whole multiples of their batch.
void JsonWriter::putAnswerMs(double ms, int resolutionMs) {
    if (resolutionMs > 0) {
        out.putDecimal(static_cast<unsigned long long>(std::llround(ms / resolutionMs)) *
                       static_cast<unsigned long long>(resolutionMs));
    } else {
        out.putMilliseconds(ms);
    }
}
