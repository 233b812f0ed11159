#include "Decoder.h"

#include "Codes.h"

Decoder::Decoder(EventWriter& writer, Output& errors, Settings settings)
    : writer(writer), errors(errors), settings(settings), showRadios(writer.showsRadios()) {}

void Decoder::startSource(const Source& next) {
    source = next;
    skippedHere = 0;
    lastInput = -1;
    if (!source.binary) reader.emplace(static_cast<civ::ListingReader::Sink&>(*this));
    if (settings.stamped && !timed() && !toldNoTimes) {
        toldNoTimes = true;  // once: a second file has no times either
        errors.put("vestrel-decode: ");
        errors.putPrintable(source.name);
        errors.put(source.binary ? ": a file of bytes" : ": a listing file");
        errors.put(" has no times, so its events are shown without them (--time)\n");
        errors.lineDone();
    }
}

void Decoder::input(const char* data, std::size_t size, const Moment& at, std::string_view port) {
    current = at;
    currentPort.assign(port.data(), port.size());
    if (timed()) {
        if (quietAt(at.seconds)) settle();
        lastInput = at.seconds;
    }
    continued = false;
    if (source.binary) {
        feedSplitter(reinterpret_cast<const std::uint8_t*>(data), size);
    } else {
        reader->feed(data, size);
    }
    // What is due by now is told without waiting for an event; a frame still held may answer.
    if (timed()) expire(heldPending ? held.seconds : at.seconds);
}

void Decoder::timePassed(const Moment& now) {
    if (!timed()) return;
    current = now;
    if (quietAt(now.seconds)) settle();
    expire(heldPending ? held.seconds : now.seconds);
}

double Decoder::nextDeadline() const {
    if (!timed()) return -1;
    const double oldest = exchanges.oldestTime();
    double next = oldest < 0 ? -1 : oldest + answerWait;
    // What is held may answer a request: no second ends before the held frame is told.
    if (heldPending && next > held.seconds) next = -1;
    if (splitter.holding() && !continued && lastInput >= 0) {
        const double quiet = lastInput + quietAfter;
        if (next < 0 || quiet < next) next = quiet;
    }
    return next;
}

// Compared as nextDeadline computes it, so that a wait to that very moment finds it quiet.
bool Decoder::quietAt(double seconds) const {
    return splitter.holding() && !continued && lastInput >= 0 && seconds >= lastInput + quietAfter;
}

void Decoder::endSource() {
    if (reader) reader->finish();
    reader.reset();
    if (skippedHere > skipReportsShown) {
        errors.put("vestrel-decode: ");
        errors.putPrintable(source.name);
        errors.put(": ");
        errors.putDecimal(skippedHere - skipReportsShown);
        errors.put(" more tokens that are not bytes skipped\n");
        errors.lineDone();
    }
    skippedHere = 0;
}

void Decoder::finish() {
    endSource();
    splitter.finish();
    heldPending = false;
    for (const civ::Request& request : exchanges.waiting()) {
        ++counts.of(request.from).unanswered;
        unansweredOf(request.from, request.to);
    }
    openRequests.clear();
}

void Decoder::expire(double now) {
    exchanges.expire(now, answerWait, [this](const civ::Request& request) {
        ++counts.of(request.from).unanswered;
        const std::string port = unansweredOf(request.from, request.to);
        const std::uint64_t requestEvent = requestClosed(pairOf(request.from, request.to));
        using namespace std::chrono;
        // The moment the controller gave up, whenever the input showed it.
        const auto wait = duration_cast<system_clock::duration>(duration<double>(answerWait));
        const Moment due{request.time + answerWait, request.wall + wait};
        ++told;
        writer.unanswered(stamp(due), request, requestMeaning(request), "no answer within 1 s", requestEvent, port);
    });
}

void Decoder::feedSplitter(const std::uint8_t* data, std::size_t size) {
    splitter.feed(data, size);
    if (!splitter.holding()) {
        heldPending = false;
    } else if (!heldPending) {
        held = current;
        heldPort = currentPort;
        heldPending = true;
    }
}

void Decoder::settle() {
    splitter.settle();
    heldPending = false;
}

Moment Decoder::eventMoment() {
    const Moment at = heldPending ? held : current;
    heldPending = false;  // the first event told is the one held since then
    if (timed()) expire(at.seconds);
    return at;
}

const Stamp* Decoder::stamp(const Moment& moment) {
    const bool stamped = settings.stamped || (settings.captureTimes && source.timing == Timing::Exact);
    if (!stamped || !timed()) return nullptr;
    shown = Stamp{moment.wall, resolutionMs()};
    return &shown;
}

void Decoder::bytes(const std::uint8_t* data, std::size_t size) { feedSplitter(data, size); }

// Vestrel's own line ends what was on the bus before it.
void Decoder::note(std::string_view line) {
    settle();
    if (timed()) expire(current.seconds);
    ++told;
    writer.note(stamp(current), line);
}

// One line per gap, so that a station's journal shows what is missing from its traffic.
void Decoder::lost(unsigned long long frames) {
    counts.framesLost += frames;
    if (!settings.saysLoss || frames == 0) return;
    errors.put("vestrel-decode: ");
    errors.putPrintable(source.name);
    errors.put(": ");
    errors.putDecimal(frames);
    errors.put(frames == 1 ? " frame lost: the reader stalled\n" : " frames lost: the reader stalled\n");
    errors.lineDone();
}

void Decoder::badToken(const civ::ListingError& error) {
    ++counts.skippedTokens;
    if (++skippedHere > skipReportsShown) return;  // counted, and told at the source's end
    errors.put("vestrel-decode: ");
    errors.putPrintable(source.name);
    errors.put(": ");
    errors.put(error.describe());
    errors.put("; skipped\n");
    errors.lineDone();
}

void Decoder::frame(const civ::Frame& frame) {
    std::string port = heldPending ? heldPort : currentPort;
    const Moment at = eventMoment();
    const std::uint8_t radio = civ::radioOf(frame);
    civ::decode(frame, decoded, radioModes[radio], civ::findModel(radio));
    if (const auto mode = civ::modeSaid(frame)) radioModes[radio] = mode;
    const double time = timed() ? at.seconds : -1;
    const civ::Exchanges::Outcome outcome = exchanges.see(frame, time, at.wall);

    ++counts.frames;
    // A radio's row waits for a whole frame from it; garbled bytes make no radio.
    if (civ::showsTalking(frame, outcome.role) || civ::isControllerAddress(frame.from)) counts.heard(frame.from);
    Summary::Address& sender = counts.isHeard(frame.from) ? counts.of(frame.from) : counts.held(frame.from);
    ++sender.sent;
    if (decoded.reply == civ::Reply::Ok) ++sender.ok;
    if (decoded.reply == civ::Reply::Ng) ++sender.ng;
    if (outcome.gaveUpOnEarlier) {
        ++sender.unanswered;
        ++sender.reasked;
    }
    const bool answerTimed = answersTimed() && outcome.answerSeconds >= 0;
    switch (outcome.role) {
        case civ::Role::Request: ++sender.requests; break;
        case civ::Role::Answer:
            ++sender.answers;
            if (answerTimed) counts.answerTime(frame.from, outcome.answerSeconds, resolutionMs());
            break;
        case civ::Role::Unasked:
            ++sender.answers;
            ++sender.unasked;
            ++counts.of(frame.to).unaskedFor;
            decoded.warnings.emplace_back("answer nobody asked for");
            break;
        case civ::Role::Broadcast:
        case civ::Role::CutOff:
        case civ::Role::Garbled: break;
    }
    const double answerMs = answerTimed ? outcome.answerSeconds * 1000 : -1;
    const bool portSent = !port.empty();
    if (outcome.gaveUpOnEarlier) unansweredOf(frame.from, frame.to);
    if (portSent) {
        if (outcome.role == civ::Role::Request) askedBy[pairOf(frame.from, frame.to)] = port;
        Summary::Program& program = counts.program(port);
        ++program.sent;
        if (outcome.role == civ::Role::Request) ++program.requests;
    } else if (outcome.role == civ::Role::Answer) {
        const auto asker = askedBy.find(pairOf(frame.to, frame.from));
        if (asker != askedBy.end()) {
            port = asker->second;
            askedBy.erase(asker);
            Summary::Program& program = counts.program(port);
            ++program.answers;
            if (decoded.reply == civ::Reply::Ok) ++program.ok;
            if (decoded.reply == civ::Reply::Ng) ++program.ng;
        }
    }
    // The request this answers, by its event's number; a request's own number, kept for its answer.
    std::uint64_t requestEvent = 0;
    if (outcome.role == civ::Role::Answer) requestEvent = requestClosed(pairOf(frame.to, frame.from));
    const std::uint64_t evictedEvent =
        outcome.evicted ? requestClosed(pairOf(outcome.evicted->from, outcome.evicted->to)) : 0;
    const std::uint64_t event = ++told;
    if (outcome.role == civ::Role::Request) requestOpened(pairOf(frame.from, frame.to), event);
    writer.frame(stamp(at),
                 FrameEvent{frame, decoded, outcome.role, answerMs, resolutionMs(), port, portSent, requestEvent});
    if (showRadios) {
        if (const civ::RadioState* state = radios.see(frame, decoded, outcome.role)) {
            ++told;
            writer.radio(stamp(at), *state);
        }
    }
    if (outcome.evicted) {
        const civ::Request& request = *outcome.evicted;
        ++counts.of(request.from).unanswered;
        const std::string asker = unansweredOf(request.from, request.to);
        ++told;
        static const std::string why =
            "given up: " + std::to_string(civ::Exchanges::maxOpen) + " newer requests are open";
        writer.unanswered(stamp(at), request, requestMeaning(request), why, evictedEvent, asker);
    }
}

// The open request from one address to another (one at a time, as a controller asks) got no
// answer: counted against the program that sent it, in a hub's record, which is returned.
std::string Decoder::unansweredOf(std::uint8_t from, std::uint8_t to) {
    const auto asker = askedBy.find(pairOf(from, to));
    if (asker == askedBy.end()) return {};
    ++counts.program(asker->second).unanswered;
    std::string port = std::move(asker->second);
    askedBy.erase(asker);
    return port;
}

void Decoder::requestOpened(std::uint16_t pair, std::uint64_t event) {
    for (OpenRequest& open : openRequests) {
        if (open.pair == pair) {  // the one before was given up
            open.event = event;
            return;
        }
    }
    openRequests.push_back({pair, event});
}

std::uint64_t Decoder::requestClosed(std::uint16_t pair) {
    for (auto open = openRequests.begin(); open != openRequests.end(); ++open) {
        if (open->pair != pair) continue;
        const std::uint64_t event = open->event;
        *open = openRequests.back();
        openRequests.pop_back();
        return event;
    }
    return 0;
}

void Decoder::jam(std::size_t count) {
    const Moment at = eventMoment();
    ++told;
    ++counts.jams;
    writer.jam(stamp(at), count);
}

void Decoder::noise(const civ::Noise& noise) {
    const Moment at = eventMoment();
    ++told;
    counts.noiseBytes += noise.count;
    writer.noise(stamp(at), noise);
}

std::string requestMeaning(const civ::Request& request) {
    const std::uint8_t sub = request.sub >= 0 ? static_cast<std::uint8_t>(request.sub) : 0;
    const civ::Command* command = civ::findCommand(request.command, &sub, request.sub >= 0 ? 1 : 0);
    if (!command) {
        std::string text = "command ";
        civ::appendHex(text, &request.command, 1, false);
        return text;
    }
    // A setting's request carries its item whether it reads or sets: the name alone.
    if (command->empty != civ::EmptyForm::Read || command->kind == civ::DataKind::Setting) return command->name;
    return std::string(request.withValue ? "set " : "read ") + command->name;
}
