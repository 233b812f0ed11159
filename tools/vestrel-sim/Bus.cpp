#include "Bus.h"

#include "Clock.h"
#include "Codes.h"
#include "PollingController.h"
#include "StopSignals.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr double never = std::numeric_limits<double>::infinity();
constexpr double replyDelay = 0.003;  // a radio answers within a few milliseconds
constexpr double readerGrace = 1.0;   // at the end, for the programs to read the last bytes
constexpr double catchUp = 0.010;     // the most a late wire makes up: 10 bytes at 9600 baud
}  // namespace

// A CI-V device talks only on a wire that has been quiet for a few byte times, so that it
// does not cut into a frame whose sender paused between bytes. Broadcasts wait longer, so
// that a controller that sends its next command soon after the answer gets the wire first:
// flrig writes 2 ms after it (median; seldom later than 20 ms) and then rests 500 ms, and
// hamlib's rigctl writes its next command about 115 ms after a set's OK. 200 ms of quiet falls
// into both their rests; 50 ms and 100 ms collided with rigctl.
Bus::Bus(std::vector<std::unique_ptr<SimulatedLine>>& lines, SimulatedRadio& radio,
         PollingController* controller, Settings settings, const StopSignals& stop)
    : lines(lines),
      radio(radio),
      controller(controller),
      settings(settings),
      stop(stop),
      byteTime(10.0 / settings.baud),
      answerQuiet(3 * byteTime),
      broadcastQuiet(std::max(0.200, 20 * byteTime)),
      senders(lines.size() + 2),
      radioSender(lines.size()),
      controllerSender(lines.size() + 1),
      sending(lines.size() + 2) {
    prctl(PR_SET_TIMERSLACK, 1UL);  // wake-ups on the byte, not up to 50 µs after it
}

void Bus::run() {
    const double start = monotonicSeconds();
    for (std::size_t port = 0; port < lines.size(); ++port) portChanged(port);
    std::vector<pollfd> watched;
    std::vector<std::size_t> watchedPort;
    while (!stop.requested()) {
        now = monotonicSeconds() - start;
        endDueSlots();
        deliverOutboxes();
        if (settings.frames && framesSeen >= *settings.frames) ending = true;
        radioTalks();
        if (controller && !ending && wireIdle() && now >= controller->due()) {
            send(controllerSender, controller->next(now));
        }
        reckon();
        if (!slots.empty() && slots.front().end <= now) continue;  // late: it is due already
        if (finished()) break;

        // The end of the last byte time reckoned: the batch's bytes go out together.
        double wake = std::min(slots.empty() ? never : slots.back().end, radioStartTime());
        if (controller && !ending) wake = std::min(wake, controller->due());
        const timespec timeout = timeoutFrom(wake - (monotonicSeconds() - start));
        // Every port's opening and closing is watched; open ones are read, but a port with
        // its queue full only once the wire has taken a quarter of it: what it writes meanwhile
        // would go on the wire after what waits, and waits in the port instead.
        watched.clear();
        watchedPort.clear();
        for (std::size_t port = 0; port < lines.size(); ++port) {
            watched.push_back({lines[port]->changesFd(), POLLIN, 0});
            watchedPort.push_back(port);
        }
        for (std::size_t port = 0; port < lines.size(); ++port) {
            Sender& sender = senders[port];
            if (sender.queue.size() >= queueLimit) sender.full = true;
            if (sender.queue.size() <= queueLimit - queueLimit / 4) sender.full = false;
            if (sender.open && !sender.full) {
                watched.push_back({lines[port]->masterFd(), POLLIN, 0});
                watchedPort.push_back(port);
            }
        }
        if (stop.wait(watched.data(), watched.size(), wake == never ? nullptr : &timeout) <= 0) continue;
        // What the wire carried while we waited goes out as the ports were then.
        now = monotonicSeconds() - start;
        endDueSlots();
        deliverOutboxes();
        // Opening and closing first: a port opened before another port wrote hears it all.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (watched[i].revents) portChanged(watchedPort[i]);
        }
        for (std::size_t i = lines.size(); i < watched.size(); ++i) {
            if (watched[i].revents & POLLIN) receive(watchedPort[i]);
            if (watched[i].revents & (POLLHUP | POLLERR)) portChanged(watchedPort[i]);
        }
    }
    deliverOutboxes();
    if (ending) waitForReaders(readerGrace);
}

void Bus::send(std::size_t sender, const std::string& bytes) {
    senders[sender].queue.insert(senders[sender].queue.end(), bytes.begin(), bytes.end());
}

// A port that was sending already has bytes waiting beyond the reckoning, which the new ones
// follow. One that was not joins the wire in the next byte time to begin: the byte times
// reckoned after it are taken back, and reckoned again with its bytes.
void Bus::take(std::size_t port, const std::uint8_t* bytes, std::size_t count) {
    std::deque<std::uint8_t>& queue = senders[port].queue;
    if (queue.empty()) takeBackUnbegun();
    queue.insert(queue.end(), bytes, bytes + count);
}

void Bus::receive(std::size_t port) {
    std::uint8_t bytes[queueLimit];
    const std::size_t room = queueLimit - std::min(queueLimit, senders[port].queue.size());
    if (room == 0) return;
    const ssize_t count = ::read(lines[port]->masterFd(), bytes, room);
    if (count > 0) take(port, bytes, static_cast<std::size_t>(count));
}

// A program opened or closed the port. What it wrote before closing goes on the wire now,
// beyond the queue's limit if need be (a pseudo-terminal holds only a few kilobytes); what
// it did not read is dropped, for the next program must not get it.
void Bus::portChanged(std::size_t port) {
    SimulatedLine& line = *lines[port];
    const SimulatedLine::Changes changes = line.takeChanges();
    bool present = line.readerPresent();
    const auto drain = [&] {
        std::uint8_t bytes[queueLimit];
        ssize_t count;
        while ((count = ::read(line.masterFd(), bytes, sizeof bytes)) > 0) {
            take(port, bytes, static_cast<std::size_t>(count));
        }
    };
    if (changes.closed || !present) {
        drain();
        if (!present || changes.openedAfterClose) {
            line.discardUnread();
            present = line.readerPresent();  // its changes were taken with ours
            if (!present) drain();
        }
    }
    if (present && !senders[port].open) senders[port].outbox.clear();  // plugged in: nothing old
    senders[port].open = present;
}

bool Bus::anyQueued() const {
    for (const Sender& sender : senders) {
        if (!sender.queue.empty()) return true;
    }
    return false;
}

bool Bus::quietEnough(double quiet) const { return wireIdle() && now - slotEnd >= quiet; }

// The radio's next frame: the jammer first, then answers in the order asked, then broadcasts.
namespace {
template <typename Frames>
auto nextRadioFrame(Frames& pending) {
    const auto answer = std::find_if(pending.begin(), pending.end(), [](const auto& frame) { return !frame.broadcast; });
    return answer != pending.end() ? answer : pending.begin();
}
}  // namespace

double Bus::radioStartTime() const {
    if (!wireIdle()) return never;  // the end of the byte on the wire wakes the bus anyway
    if (jamDue) return slotEnd + answerQuiet;
    if (radioPending.empty()) return never;
    const RadioFrame& frame = *nextRadioFrame(radioPending);
    return std::max(frame.notBefore, slotEnd + (frame.broadcast ? broadcastQuiet : answerQuiet));
}

void Bus::radioTalks() {
    if (jamDue) {
        if (quietEnough(answerQuiet)) {
            send(radioSender, "\xFC\xFC\xFC");
            jamDue = false;
        }
        return;
    }
    if (radioPending.empty()) return;
    const auto frame = nextRadioFrame(radioPending);
    if (now < frame->notBefore || !quietEnough(frame->broadcast ? broadcastQuiet : answerQuiet)) return;
    send(radioSender, frame->bytes);
    radioOnWire = *frame;
    radioPending.erase(frame);
}

// Every sender with a byte waiting puts it on the wire in the same byte time: one alone is
// heard as sent, two or more as the AND of their bytes. Byte times follow each other while
// bytes wait, up to batchTime ahead of now; after a byte time in which the radio collided
// nothing more, for it stops there.
void Bus::reckon() {
    if (!slots.empty() && slots.back().radioCut) return;
    // Straight after the last byte while the wire is busy, so that a wake-up a little late
    // (a loaded machine) keeps the rate; after a stall no more than catchUp is made up, so
    // that the time lost does not come out as a burst. From now after a quiet spell.
    double begin = !slots.empty() ? slots.back().end : wireBusy ? std::max(slotEnd, now - catchUp) : std::max(slotEnd, now);
    if (slots.empty()) batchEnd = now + batchTime;  // a new batch; a wake-up within one does not stretch it
    while ((slots.empty() || begin < batchEnd) && anyQueued()) {
        std::uint8_t wire = 0xFF;
        std::size_t count = 0;
        bool differ = false, radio = false;
        for (std::size_t i = 0; i < senders.size(); ++i) {
            Sender& sender = senders[i];
            if (sender.queue.empty()) continue;
            const std::uint8_t byte = sender.queue.front();
            sender.queue.pop_front();
            ++sender.reckoned;
            slotSenders.push_back({i, byte});
            differ = differ || (count > 0 && byte != wire);  // the same byte from two is heard as sent
            wire &= byte;
            ++count;
            radio = radio || i == radioSender;
        }
        const bool radioCut = differ && radio;
        slots.push_back({begin, begin + byteTime, wire, differ, radioCut, count});
        begin += byteTime;
        if (radioCut) break;
    }
}

// Byte times that have not begun by now go back: their bytes wait again at the front of their
// senders' queues.
void Bus::takeBackUnbegun() {
    while (!slots.empty() && slots.back().begin > now) {
        for (std::size_t i = 0; i < slots.back().senderCount; ++i) {
            const SlotSender taken = slotSenders.back();
            slotSenders.pop_back();
            senders[taken.sender].queue.push_front(taken.byte);
            --senders[taken.sender].reckoned;
        }
        slots.pop_back();
    }
}

void Bus::endDueSlots() {
    while (!slots.empty() && slots.front().end <= now) endSlot();
}

// What a byte time brings about dates from its end on the wire, however late the bus wakes.
void Bus::endSlot() {
    const Slot slot = slots.front();
    slots.pop_front();
    std::fill(sending.begin(), sending.end(), false);
    for (std::size_t i = 0; i < slot.senderCount; ++i) {
        const std::size_t sender = slotSenders.front().sender;
        slotSenders.pop_front();
        sending[sender] = true;
        --senders[sender].reckoned;
    }
    const double woken = now;
    now = slot.end;
    slotEnd = slot.end;
    if (slot.collided) {
        lastCollision = heardBytes + 1;
        jamDue = true;
        if (sending[radioSender]) {  // its own frame garbled: it stops, and sends it again later
            senders[radioSender].queue.clear();
            if (radioOnWire) radioPending.push_front(*radioOnWire);
            radioOnWire.reset();
        }
    }
    wireBusy = !slots.empty() || anyQueued();
    for (std::size_t port = 0; port < lines.size(); ++port) {
        if (senders[port].open && (settings.echo || !sending[port])) senders[port].outbox.push_back(static_cast<char>(slot.byte));
    }
    if (sending[radioSender] && done(radioSender)) radioOnWire.reset();
    if (controller && sending[controllerSender] && done(controllerSender)) controller->sent(now);
    ++heardBytes;
    listener.feed(&slot.byte, 1);
    now = woken;
}

void Bus::deliverOutboxes() {
    for (std::size_t port = 0; port < lines.size(); ++port) {
        std::string& outbox = senders[port].outbox;
        if (outbox.empty()) continue;
        if (senders[port].open) {
            // A reader that does not keep up loses bytes, as a receiver's UART would.
            const ssize_t written = ::write(lines[port]->masterFd(), outbox.data(), outbox.size());
            (void)written;
        }
        outbox.clear();
    }
}

// The frames counted, the bus ends once the wire is quiet: the radio's answer to the last
// frame is on the wire too.
bool Bus::finished() const { return ending && wireIdle() && !jamDue && radioPending.empty(); }

// Closing the ports hangs them up and discards what their programs have not read yet.
void Bus::waitForReaders(double seconds) {
    const double end = monotonicSeconds() + seconds;
    std::vector<pollfd> watched;
    for (const auto& line : lines) watched.push_back({line->changesFd(), POLLIN, 0});
    for (;;) {
        const bool anyone = std::any_of(lines.begin(), lines.end(), [](const auto& line) { return line->readerPresent(); });
        const double left = end - monotonicSeconds();
        if (!anyone || left <= 0) return;
        const timespec timeout = timeoutFrom(left);
        if (stop.wait(watched.data(), watched.size(), &timeout) < 0) return;
        for (const auto& line : lines) line->takeChanges();
    }
}

void Bus::frame(const civ::Frame& frame) {
    if (frame.end == civ::FrameEnd::Complete) ++framesSeen;
    // A collision garbles the frame whose bytes it hit, and no other: the frame's bytes are
    // the last ones heard but for what ended it (the next preamble, or the jammer).
    const unsigned long after = frame.end == civ::FrameEnd::NextPreamble ? 1 : frame.end == civ::FrameEnd::Collision ? 3 : 0;
    const unsigned long first = heardBytes - after - frame.busBytes + 1;
    if (lastCollision != 0 && lastCollision >= first) return;  // answered by the jammer
    if (controller) controller->heard(frame, now);
    const std::size_t preamble = frame.busBytes - 3 - frame.dataSize - (frame.end == civ::FrameEnd::Complete ? 1 : 0);
    const std::string reply = radio.hear(frame, preamble);
    // The answer and the broadcasts that follow it wait for the wire each on their own.
    for (std::size_t at = 0; at < reply.size();) {
        std::size_t end = reply.find(static_cast<char>(civ::endOfMessage), at);
        end = end == std::string::npos ? reply.size() : end + 1;
        const std::string one = reply.substr(at, end - at);
        const bool broadcast = one.size() > 4 && static_cast<std::uint8_t>(one[2]) == civ::everyone;
        if (broadcast) {  // it tells the state as it is now: an older one of its kind is stale
            radioPending.erase(std::remove_if(radioPending.begin(), radioPending.end(),
                                              [&](const RadioFrame& waiting) { return waiting.broadcast && waiting.bytes[4] == one[4]; }),
                               radioPending.end());
        }
        radioPending.push_back({one, broadcast, now + replyDelay});
        at = end;
    }
}

void Bus::jam(std::size_t) {
    if (controller) controller->jammed(now);
}
