#include "Decoder.h"

#include "Codes.h"

#include <iostream>

Decoder::Decoder(EventWriter& writer, Settings settings) : writer(writer), settings(settings) {}

void Decoder::startSource(const std::string& name) {
    sourceName = name;
    reader.emplace(static_cast<civ::ListingReader::Sink&>(*this));
}

void Decoder::input(const char* data, std::size_t size, double now, const Stamp& at) {
    steadyNow = now;
    wall = at;
    if (settings.timed) expire(now, at);
    if (settings.binary) {
        splitter.feed(reinterpret_cast<const std::uint8_t*>(data), size);
    } else {
        reader->feed(data, size);
    }
}

void Decoder::endSource() {
    if (reader) reader->finish();
    reader.reset();
}

void Decoder::expire(double now, const Stamp& at) {
    wall = at;
    exchanges.expire(now, answerWait, [this](const civ::Request& request) {
        ++counts.of(request.from).unanswered;
        writer.unanswered(stamp(), request, requestMeaning(request));
    });
}

double Decoder::nextDeadline() const {
    double oldest = -1;
    for (const civ::Request& request : exchanges.waiting()) {
        if (request.time >= 0 && (oldest < 0 || request.time < oldest)) oldest = request.time;
    }
    return oldest < 0 ? -1 : oldest + answerWait;
}

void Decoder::finish() {
    endSource();
    splitter.finish();
    for (const civ::Request& request : exchanges.waiting()) ++counts.of(request.from).unanswered;
}

void Decoder::bytes(const std::uint8_t* data, std::size_t size) { splitter.feed(data, size); }

void Decoder::note(std::string_view line) { writer.note(stamp(), line); }

void Decoder::badToken(const civ::ListingError& error) {
    ++counts.skippedTokens;
    std::cerr << "vestrel-decode: " << sourceName << ": " << error.describe() << "; skipped\n";
}

void Decoder::frame(const civ::Frame& frame) {
    civ::decode(frame, decoded);
    const double time = settings.timed || settings.stamped ? steadyNow : -1;
    const civ::Exchanges::Outcome outcome = exchanges.see(frame, time);

    ++counts.frames;
    Summary::Address& sender = counts.of(frame.from);
    ++sender.sent;
    if (decoded.reply == civ::Reply::Ok) ++sender.ok;
    if (decoded.reply == civ::Reply::Ng) ++sender.ng;
    if (outcome.gaveUpOnEarlier) ++sender.unanswered;
    switch (outcome.role) {
        case civ::Role::Request: ++sender.requests; break;
        case civ::Role::Answer:
            ++sender.answers;
            if (settings.stamped && outcome.answerSeconds >= 0) {
                counts.answerTime(frame.from, outcome.answerSeconds);
            }
            break;
        case civ::Role::Unasked:
            ++sender.answers;
            ++sender.unasked;
            decoded.warnings.emplace_back("answer nobody asked for");
            break;
        case civ::Role::Broadcast:
        case civ::Role::CutOff: break;
    }
    const double answerMs = settings.stamped && outcome.answerSeconds >= 0 ? outcome.answerSeconds * 1000 : -1;
    writer.frame(stamp(), FrameEvent{frame, decoded, outcome.role, answerMs});
}

void Decoder::jam(std::size_t count) {
    ++counts.jams;
    writer.jam(stamp(), count);
}

void Decoder::noise(const civ::Noise& noise) {
    counts.noiseBytes += noise.count;
    writer.noise(stamp(), noise);
}

std::string requestMeaning(const civ::Request& request) {
    const std::uint8_t sub = request.sub >= 0 ? static_cast<std::uint8_t>(request.sub) : 0;
    const civ::Command* command = civ::findCommand(request.command, &sub, request.sub >= 0 ? 1 : 0);
    if (!command) {
        std::string text = "command ";
        civ::appendHex(text, &request.command, 1, false);
        return text;
    }
    const bool read = command->empty == civ::EmptyForm::Read && !request.withValue;
    return std::string(read ? "read " : "") + command->name;
}
