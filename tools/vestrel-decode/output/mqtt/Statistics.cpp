#include "Statistics.h"

#include "Topics.h"

#include <cstdio>

namespace {

// In a hub's record, per program: "sent_program_wsjtx" and the like, the name cut to what an
// exporter's metric names take (letters, digits, _).
void programFigures(std::string& json, const Summary& summary) {
    for (const auto& [name, counts] : summary.programs) {
        std::string suffix = "_program_";
        for (const char c : name) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            suffix += plain ? c : '_';
        }
        for (const auto& [figure, value] : {std::pair<const char*, unsigned long long>{"sent", counts.sent},
                                            {"requests", counts.requests},
                                            {"answers", counts.answers},
                                            {"unanswered", counts.unanswered}}) {
            json += ",\"" + std::string(figure) + suffix + "\":" + std::to_string(value);
        }
    }
}

}  // namespace

std::string statisticsJson(const Summary& summary, double uptimeSeconds, unsigned long long eventsDropped,
                           unsigned long long brokerConnects) {
    char text[96];
    std::string json = "{";
    const auto number = [&](const std::string& name, unsigned long long value) {
        json += (json.size() > 1 ? ",\"" : "\"") + name + "\":" + std::to_string(value);
    };
    const auto milliseconds = [&](const std::string& name, double value) {
        std::snprintf(text, sizeof text, "%.1f", value);
        json += ",\"" + name + "\":" + text;
    };
    number("uptime_s", static_cast<unsigned long long>(uptimeSeconds));
    number("frames", summary.frames);
    number("jams", summary.jams);
    number("noise_bytes", summary.noiseBytes);
    number("frames_lost", summary.framesLost);
    number("events_dropped", eventsDropped);
    number("broker_connects", brokerConnects);
    for (int value = 0; value < 256; ++value) {
        const auto address = static_cast<std::uint8_t>(value);
        const Summary::Address& counts = summary.of(address);
        if (counts.sent == 0) continue;
        const std::string suffix = "_" + hexAddress(address);
        number("sent" + suffix, counts.sent);
        if (counts.requests > 0) {
            number("requests" + suffix, counts.requests);
            number("unanswered" + suffix, counts.unanswered);
        }
        if (counts.answers > 0) number("answers" + suffix, counts.answers);
        const Summary::AnswerTimes times = summary.answerTimes(address);
        if (times.count > 0) {
            milliseconds("answer_ms_median" + suffix, times.medianMs);
            milliseconds("answer_ms_worst" + suffix, times.worstMs);
        }
    }
    programFigures(json, summary);
    json += '}';
    return json;
}
