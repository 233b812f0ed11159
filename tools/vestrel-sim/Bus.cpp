#include "Bus.h"

#include "PollingController.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

extern volatile std::sig_atomic_t stopRequested;

namespace {
constexpr double presenceInterval = 0.05;  // how often ports that nobody holds are looked at
constexpr double replyDelay = 0.003;       // a radio answers within a few milliseconds

double monotonicSeconds() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}
}  // namespace

Bus::Bus(std::vector<std::unique_ptr<SimulatedLine>>& lines, SimulatedRadio& radio,
         PollingController* controller, Settings settings)
    : lines(lines),
      radio(radio),
      controller(controller),
      settings(settings),
      byteTime(10.0 / settings.baud),
      senders(lines.size() + 2),
      radioSender(lines.size()),
      controllerSender(lines.size() + 1),
      sending(lines.size() + 2) {
    for (auto& line : lines) {
        fcntl(line->masterFd(), F_SETFL, fcntl(line->masterFd(), F_GETFL) | O_NONBLOCK);
    }
    prctl(PR_SET_TIMERSLACK, 1UL);  // wake-ups on the byte, not up to 50 µs after it
}

void Bus::run() {
    const double start = monotonicSeconds();
    std::vector<pollfd> watched;
    std::vector<std::size_t> watchedPort;
    while (!stopRequested && !(settings.frames && framesSeen >= *settings.frames)) {
        now = monotonicSeconds() - start;
        if (now >= nextPresenceCheck) checkPresence(now);
        if (slotActive && now >= slotEnd) endSlot();
        if (radioDue >= 0 && now >= radioDue) {
            send(radioSender, radioReply);
            radioReply.clear();
            radioDue = -1;
        }
        if (controller && now >= controller->due()) {
            send(controllerSender, controller->next(now));
        }
        if (jamDue && !slotActive && !anyQueued()) {  // the jammer, once the garbled frames are out
            send(radioSender, "\xFC\xFC\xFC");
            jamDue = false;
        }
        if (!slotActive && anyQueued()) {
            startSlot(now);
            continue;  // it may be due already
        }
        deliverOutboxes();

        // Ports that nobody holds are looked at now and then (at once, after a hang-up); open
        // ones report their hang-up themselves, so a bus with every port open just waits.
        bool allOpen = true;
        for (std::size_t port = 0; port < lines.size(); ++port) allOpen = allOpen && senders[port].open;
        double wake = allOpen ? now + 3600 : nextPresenceCheck;
        if (slotActive) wake = std::min(wake, slotEnd);
        if (radioDue >= 0) wake = std::min(wake, radioDue);
        if (controller) wake = std::min(wake, controller->due());
        const double wait = wake - (monotonicSeconds() - start);
        timespec timeout{};
        if (wait > 0) {
            timeout.tv_sec = static_cast<time_t>(wait);
            timeout.tv_nsec = static_cast<long>((wait - static_cast<double>(timeout.tv_sec)) * 1e9);
        }
        watched.clear();
        watchedPort.clear();
        for (std::size_t port = 0; port < lines.size(); ++port) {
            // A port with its queue full is read once the wire has taken some of it.
            if (senders[port].open && senders[port].queue.size() < queueLimit) {
                watched.push_back({lines[port]->masterFd(), POLLIN, 0});
                watchedPort.push_back(port);
            }
        }
        if (ppoll(watched.data(), watched.size(), &timeout, nullptr) <= 0) continue;  // a signal, or time
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents & POLLIN) receive(watchedPort[i]);
            if (watched[i].revents & (POLLHUP | POLLERR)) senders[watchedPort[i]].open = false;
        }
    }
    deliverOutboxes();
}

void Bus::send(std::size_t sender, const std::string& bytes) {
    senders[sender].queue.insert(senders[sender].queue.end(), bytes.begin(), bytes.end());
}

void Bus::receive(std::size_t port) {
    std::uint8_t bytes[queueLimit];
    const std::size_t room = queueLimit - senders[port].queue.size();
    const ssize_t count = ::read(lines[port]->masterFd(), bytes, room);
    if (count > 0) senders[port].queue.insert(senders[port].queue.end(), bytes, bytes + count);
}

// With no program holding the slave side open, the master side reports hang-up.
void Bus::checkPresence(double at) {
    nextPresenceCheck = at + presenceInterval;
    for (std::size_t port = 0; port < lines.size(); ++port) {
        const bool open = lines[port]->readerPresent();
        if (open && !senders[port].open) senders[port].outbox.clear();  // plugged in: nothing old
        senders[port].open = open;
    }
}

bool Bus::anyQueued() const {
    for (const Sender& sender : senders) {
        if (!sender.queue.empty()) return true;
    }
    return false;
}

// Every sender with a byte waiting puts it on the wire in the same byte time: one alone is
// heard as sent, two or more as the AND of their bytes.
void Bus::startSlot(double at) {
    // Straight after the last byte while the wire is busy, so that a late wake-up catches up
    // and the rate holds; now after a quiet spell.
    const double begin = wireBusy ? slotEnd : std::max(slotEnd, at);
    wireByte = 0xFF;
    slotSenders = 0;
    bool differ = false;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        sending[i] = !senders[i].queue.empty();
        if (!sending[i]) continue;
        const std::uint8_t byte = senders[i].queue.front();
        senders[i].queue.pop_front();
        differ = differ || (slotSenders > 0 && byte != wireByte);
        wireByte &= byte;
        ++slotSenders;
    }
    collided = differ;  // the same byte from two senders is heard as sent
    slotEnd = begin + byteTime;
    slotActive = true;
}

void Bus::endSlot() {
    slotActive = false;
    wireBusy = anyQueued();
    if (collided) {
        garbled = true;
        jamDue = true;
    }
    for (std::size_t port = 0; port < lines.size(); ++port) {
        if (senders[port].open && (settings.echo || !sending[port])) senders[port].outbox.push_back(static_cast<char>(wireByte));
    }
    listener.feed(&wireByte, 1);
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

void Bus::frame(const civ::Frame& frame) {
    if (frame.end == civ::FrameEnd::Complete) ++framesSeen;
    const bool heardWell = !garbled;
    garbled = false;
    if (!heardWell) return;  // a garbled frame is answered by the jammer
    const std::size_t preamble = frame.busBytes - 3 - frame.dataSize - (frame.end == civ::FrameEnd::Complete ? 1 : 0);
    const std::string reply = radio.hear(frame, preamble);
    if (reply.empty()) return;
    radioReply += reply;
    if (radioDue < 0) radioDue = now + replyDelay;
}
