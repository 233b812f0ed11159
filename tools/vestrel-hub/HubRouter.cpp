#include "HubRouter.h"

#include "Codes.h"
#include "Commands.h"

#include <algorithm>

namespace {

constexpr std::size_t endedKept = 8;  // requests left unanswered that a late answer is matched to
// Frames needing no answer whose echo may still come: kept by number, not time, since a
// loaded machine may read an echo long after it came.
constexpr std::size_t echoesKept = 64;

// The frame's bytes from the addressee to FD.
std::string bodyOf(const civ::Frame& frame) {
    std::string body;
    body.reserve(frame.dataSize + 4);
    body += static_cast<char>(frame.to);
    body += static_cast<char>(frame.from);
    body += static_cast<char>(frame.command);
    body.append(reinterpret_cast<const char*>(frame.data), frame.dataSize);
    if (frame.end == civ::FrameEnd::Complete || frame.end == civ::FrameEnd::Garbled) {
        body += static_cast<char>(civ::endOfMessage);
    }
    return body;
}

// The frame as it came, its run of FE (one, two, or a wake-up run) before it.
std::string bytesOf(const civ::Frame& frame) {
    const std::string body = bodyOf(frame);
    const std::size_t preambles = frame.busBytes > body.size() ? frame.busBytes - body.size() : 0;
    std::string bytes(preambles, static_cast<char>(civ::preamble));
    return bytes + body;
}

int subOf(const civ::Frame& frame) {
    return civ::hasSubCommand(frame.command) && frame.dataSize > 0 ? frame.data[0] : -1;
}

}  // namespace

// One port's bytes made into events: a program's, with its queue and counts, or the radio's.
class HubRouter::Port : private civ::FrameSplitter::Sink {
public:
    Port(HubRouter& router, int index) : router(router), index(index) { restart(); }

    void feed(const std::uint8_t* data, std::size_t size) { splitter->feed(data, size); }
    // What it had begun to write is forgotten.
    void restart() {
        civ::FrameSplitter::Sink& events = *this;
        splitter = std::make_unique<civ::FrameSplitter>(events);
    }

    std::deque<Entry> waiting;
    Counts counts;

private:
    void frame(const civ::Frame& frame) override {
        std::string bytes = bytesOf(frame);
        if (frame.end != civ::FrameEnd::Complete) {
            if (index == radio) {
                router.sink.heard(radio, bytes, Note::RadioNoise);
                router.radioGarbled();
            } else {
                counts.strayBytes += bytes.size();
                router.sink.heard(index, bytes, Note::HalfFrame);
            }
        } else if (index == radio) {
            router.radioFrame(frame, std::move(bytes));
        } else {
            router.programFrame(static_cast<std::size_t>(index), frame, std::move(bytes));
        }
    }
    void jam(std::size_t count) override {
        stray(std::string(std::min(count, civ::FrameSplitter::sampleLimit), static_cast<char>(civ::jammer)), count);
    }
    void noise(const civ::Noise& noise) override {
        stray(std::string(reinterpret_cast<const char*>(noise.sample), noise.sampleSize), noise.count);
    }
    void stray(const std::string& sample, std::size_t count) {
        if (index != radio) counts.strayBytes += count;
        router.sink.heard(index, sample, index == radio ? Note::RadioNoise : Note::Stray);
        if (index == radio) router.radioGarbled();
    }

    HubRouter& router;
    int index;
    std::unique_ptr<civ::FrameSplitter> splitter;
};

HubRouter::HubRouter(std::size_t count, Sink& sink, Settings settings) : sink(sink), settings(settings) {
    for (std::size_t program = 0; program < count; ++program) {
        programs.push_back(std::make_unique<Port>(*this, static_cast<int>(program)));
    }
    radioPort = std::make_unique<Port>(*this, radio);
    turn = count > 0 ? count - 1 : 0;  // the first program is served first
}

HubRouter::~HubRouter() = default;

void HubRouter::fromProgram(std::size_t program, const std::uint8_t* data, std::size_t size, double time) {
    now = time;
    programs.at(program)->feed(data, size);
}

void HubRouter::fromRadio(const std::uint8_t* data, std::size_t size, double time) {
    now = time;
    if (size > 0) lastRadioByte = time;
    radioPort->feed(data, size);
}

void HubRouter::programFrame(std::size_t program, const civ::Frame& frame, std::string bytes) {
    Port& port = *programs[program];
    Entry entry;
    entry.body = bodyOf(frame);
    entry.to = frame.to;
    entry.from = frame.from;
    entry.command = frame.command;
    entry.sub = subOf(frame);
    entry.read = frame.dataSize == (entry.sub >= 0 ? 1u : 0u);
    entry.askers.push_back({program, now});
    entry.writer = program;
    // Frames that no one answers: to everyone, to a controller, transceive messages, replies.
    const bool unanswered = frame.to == civ::everyone || civ::isControllerAddress(frame.to) ||
                            frame.command == civ::command::transceiveFrequency ||
                            frame.command == civ::command::transceiveMode || frame.command == civ::ok ||
                            frame.command == civ::ng;
    if (unanswered) {
        sink.heard(static_cast<int>(program), bytes, Note::Passed);
        entry.frame = std::move(bytes);
        entry.serial = ++serials;
        echoesDue.push_back(entry);
        if (echoesDue.size() > echoesKept) echoesDue.pop_front();
        transmit(entry, now);
        return;
    }
    ++port.counts.requests;
    // A read asked already: joined, unless this program has its own waiting before it.
    if (entry.read && port.waiting.empty() && join(program, entry.body)) {
        sink.heard(static_cast<int>(program), bytes, Note::Joined);
        if (inFlight && inFlight->body == entry.body && inFlight->echoed) sink.toProgram(program, bytes);
        return;
    }
    if (port.waiting.size() >= settings.queueLimit) {
        --port.counts.requests;
        ++port.counts.dropped;
        sink.heard(static_cast<int>(program), bytes, Note::Dropped);
        return;
    }
    sink.heard(static_cast<int>(program), bytes, Note::Request);
    entry.frame = std::move(bytes);
    entry.serial = ++serials;
    port.waiting.push_back(std::move(entry));
    sendNext(now);
}

bool HubRouter::join(std::size_t program, const std::string& body) {
    const auto asks = [program](const Entry& entry) {
        return std::any_of(entry.askers.begin(), entry.askers.end(),
                           [program](const Asker& asker) { return asker.program == program; });
    };
    if (inFlight && inFlight->read && inFlight->body == body && !asks(*inFlight)) {
        inFlight->askers.push_back({program, now});
        programs[program]->counts.waits.add(0);
        return true;
    }
    for (std::size_t other = 0; other < programs.size(); ++other) {
        if (other == program) continue;
        for (Entry& entry : programs[other]->waiting) {
            if (entry.read && entry.body == body && !asks(entry)) {
                entry.askers.push_back({program, now});
                return true;
            }
        }
    }
    return false;
}

void HubRouter::sendNext(double time) {
    if (inFlight) return;
    for (std::size_t step = 1; step <= programs.size(); ++step) {
        const std::size_t program = (turn + step) % programs.size();
        std::deque<Entry>& waiting = programs[program]->waiting;
        if (waiting.empty()) continue;
        turn = program;
        inFlight = std::move(waiting.front());
        waiting.pop_front();
        for (const Asker& asker : inFlight->askers) programs[asker.program]->counts.waits.add(time - asker.arrived);
        transmit(*inFlight, time);
        return;
    }
}

bool HubRouter::answers(const Entry& request, const civ::Frame& frame) const {
    if (frame.from != request.to || frame.to != request.from) return false;
    if (frame.command == civ::ok || frame.command == civ::ng) return true;
    return frame.command == request.command && subOf(frame) == request.sub;
}

void HubRouter::radioFrame(const civ::Frame& frame, std::string bytes) {
    const std::string body = bodyOf(frame);
    // The port echoes what it is sent: each echo to the programs whose frame it was.
    const auto deliverEcho = [&](const Entry& entry) {
        echoes = true;
        sink.heard(radio, bytes, Note::Echo);
        for (const Asker& asker : entry.askers) sink.toProgram(asker.program, bytes);
    };
    if (inFlight && !inFlight->echoed && inFlight->body == body) {
        inFlight->echoed = true;
        deliverEcho(*inFlight);
        return;
    }
    for (auto due = echoesDue.begin(); due != echoesDue.end(); ++due) {
        if (due->body == body) {
            deliverEcho(*due);
            echoesDue.erase(due);
            return;
        }
    }
    // The echo of a request whose wait has ended (a long frame, a slow port): still its own,
    // never the radio's word to every program.
    for (Entry& request : ended) {
        if (!request.echoed && request.body == body) {
            request.echoed = true;
            deliverEcho(request);
            return;
        }
    }
    if (inFlight && answers(*inFlight, frame)) {
        // A port that answers before it echoes does not echo.
        if (!inFlight->echoed) echoes = false;
        sink.heard(radio, bytes, Note::Answer);
        for (const Asker& asker : inFlight->askers) {
            Counts& counts = programs[asker.program]->counts;
            ++counts.answers;
            if (frame.command == civ::ng) ++counts.ng;
            sink.toProgram(asker.program, bytes);
        }
        inFlight.reset();
        sendNext(now);
        return;
    }
    for (auto request = ended.rbegin(); request != ended.rend(); ++request) {
        if (answers(*request, frame)) {
            sink.heard(radio, bytes, Note::Late);
            ended.erase(std::next(request).base());
            return;
        }
    }
    sink.heard(radio, bytes, Note::Unasked);
    for (std::size_t program = 0; program < programs.size(); ++program) sink.toProgram(program, bytes);
}

void HubRouter::programGone(std::size_t program, double time) {
    now = time;
    const auto without = [program](std::vector<Asker>& askers) {
        askers.erase(std::remove_if(askers.begin(), askers.end(),
                                    [program](const Asker& asker) { return asker.program == program; }),
                     askers.end());
    };
    Port& gone = *programs.at(program);
    gone.restart();
    // Its reads that others joined stay theirs, before what they wrote after joining.
    std::deque<Entry> waiting;
    waiting.swap(gone.waiting);
    for (auto entry = waiting.rbegin(); entry != waiting.rend(); ++entry) {
        without(entry->askers);
        if (!entry->askers.empty()) programs[entry->askers.front().program]->waiting.push_front(std::move(*entry));
    }
    for (auto& other : programs) {
        for (Entry& entry : other->waiting) without(entry.askers);
    }
    if (inFlight) without(inFlight->askers);  // still awaited: the radio's wire stays one exchange
    for (Entry& entry : echoesDue) without(entry.askers);
    for (Entry& entry : ended) without(entry.askers);
}

void HubRouter::radioBack() { radioPort->restart(); }

void HubRouter::transmit(const Entry& entry, double notBefore) {
    held.push_back({entry.frame, entry.writer, entry.serial, notBefore});
    sendHeld();
}

// A frame's waits, for its echo and its answer, count from when its last byte is on the wire:
// a long frame or a busy wire does not eat into them.
void HubRouter::leftTheWire(std::uint64_t serial, double at) {
    if (inFlight && inFlight->serial == serial) inFlight->sent = at;
    for (Entry& entry : echoesDue) {
        if (entry.serial == serial) entry.sent = at;
    }
}

double HubRouter::readyAt(double notBefore) const {
    if (!echoes || settings.byteTime <= 0) return notBefore;  // no wire to share: at once
    const double quietFrom = std::max(lastRadioByte, wireFreeAt) + 3 * settings.byteTime;
    return std::max(notBefore, quietFrom);
}

void HubRouter::sendHeld() {
    while (!held.empty() && now >= readyAt(held.front().notBefore)) {
        const Held frame = std::move(held.front());
        held.pop_front();
        sink.toRadio(frame.frame, frame.sender);
        wireFreeAt = now + static_cast<double>(frame.frame.size()) * settings.byteTime;
        leftTheWire(frame.serial, wireFreeAt);
    }
}

// Bytes of no whole frame on a wire that echoes, while our request's echo is still due: it
// collided. It goes again after a wait of 1 to 8 byte times beyond the quiet, lest the other
// sender and we meet again.
void HubRouter::radioGarbled() {
    if (!echoes || !inFlight || inFlight->echoed || inFlight->tries >= maxTries) return;
    const bool onItsWay = std::any_of(held.begin(), held.end(), [&](const Held& waiting) {
        return waiting.serial == inFlight->serial;
    });
    if (onItsWay) return;
    ++inFlight->tries;
    random = random * 1103515245u + 12345u;
    const double wait = static_cast<double>(1 + (random >> 16) % 8) * settings.byteTime;
    inFlight->sent = -1;  // its wait begins again once it has gone again
    transmit(*inFlight, readyAt(now) + wait);
}


void HubRouter::tick(double time) {
    now = time;
    sendHeld();
    if (!inFlight || inFlight->sent < 0 || time < inFlight->sent + settings.answerWait) return;
    for (const Asker& asker : inFlight->askers) ++programs[asker.program]->counts.noAnswer;
    ended.push_back(std::move(*inFlight));
    if (ended.size() > endedKept) ended.pop_front();
    inFlight.reset();
    sendNext(time);
}

double HubRouter::deadline() const {
    double next = inFlight && inFlight->sent >= 0 ? inFlight->sent + settings.answerWait : -1;
    const auto within = [&next](double at) {
        if (next < 0 || at < next) next = at;
    };
    if (!held.empty()) within(readyAt(held.front().notBefore));
    return next;
}

const HubRouter::Counts& HubRouter::counts(std::size_t program) const { return programs.at(program)->counts; }
