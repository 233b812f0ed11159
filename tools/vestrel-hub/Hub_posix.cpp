// The hub's links and its wait on Linux: pseudo-terminals, and one ppoll over every port.

#include "Hub.h"

#include "Clock.h"
#include "LinkAccess.h"
#include "StopSignals.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int lastOpenError(const std::string&) { return errno; }

void Hub::openLink(Link& link, const std::string& path) {
    link.line = std::make_unique<SimulatedLine>(path);
    link.where = link.line->path();
    link.present = link.line->readerPresent();
    const std::string unshared = shareLikeRadioPort(link.line->path(), settings.radioPath);
    if (!unshared.empty()) {
        std::cerr << "vestrel-hub: only the hub's own user may open " << path << ": " << unshared << std::endl;
    }
}

SerialHandle Hub::linkHandle(const Link& link) const { return link.line->masterFd(); }

void Hub::run() {
    const double end = settings.seconds > 0 ? monotonicSeconds() + settings.seconds : -1;
    std::vector<pollfd> watched;
    std::vector<int> changesAt(links.size()), lineAt(links.size()), deviceAt(devices.size());
    while (!stop.requested()) {
        watched.clear();
        const int radioAt = radio ? static_cast<int>(watched.size()) : -1;
        if (radio) watched.push_back({radio->nativeHandle(), POLLIN, 0});
        for (std::size_t index = 0; index < links.size(); ++index) {
            Link& link = links[index];
            changesAt[index] = static_cast<int>(watched.size());
            watched.push_back({link.line->changesFd(), POLLIN, 0});
            lineAt[index] = -1;
            // A line nobody holds reports hang-up without end: it is not watched until opened.
            if (link.present) {
                lineAt[index] = static_cast<int>(watched.size());
                const short events =
                    static_cast<short>(POLLIN | (link.outbox.empty() ? 0 : POLLOUT));
                watched.push_back({link.line->masterFd(), events, 0});
            }
        }
        for (std::size_t index = 0; index < devices.size(); ++index) {
            Device& device = devices[index];
            deviceAt[index] = -1;
            if (!device.port) continue;
            deviceAt[index] = static_cast<int>(watched.size());
            const short events = static_cast<short>(POLLIN | (device.outbox.empty() ? 0 : POLLOUT));
            watched.push_back({device.port->nativeHandle(), events, 0});
        }
        const double wake = nextWake(end);
        const double now = monotonicSeconds();
        timespec timeout{};
        if (wake >= 0) {
            timeout = timeoutFrom(wake - now);
            // A deadline is met at or just after its time, never just before it.
            timeout.tv_nsec = std::min(timeout.tv_nsec + 100'000L, 999'999'999L);
        }
        const int ready = stop.wait(watched.data(), watched.size(), wake >= 0 ? &timeout : nullptr);
        if (ready < 0) break;
        const double after = monotonicSeconds();
        // Opens and closes first: what a program wrote before it closed goes nowhere.
        for (std::size_t index = 0; index < links.size(); ++index) {
            if (watched[static_cast<std::size_t>(changesAt[index])].revents & POLLIN)
                linkChanged(index, after);
        }
        for (std::size_t index = 0; index < links.size(); ++index) {
            if (lineAt[index] < 0 || !links[index].present) continue;
            const short events = watched[static_cast<std::size_t>(lineAt[index])].revents;
            if (events & POLLOUT) writeOutbox(links[index].line->masterFd(), links[index].outbox);
            if (events & (POLLIN | POLLHUP | POLLERR)) readLink(index, after);
        }
        for (std::size_t index = 0; index < devices.size(); ++index) {
            if (deviceAt[index] < 0 || !devices[index].port) continue;
            const short events = watched[static_cast<std::size_t>(deviceAt[index])].revents;
            if (events & POLLOUT)
                writeOutbox(devices[index].port->nativeHandle(), devices[index].outbox);
            if (events & ~POLLOUT) readDevice(index, after);
        }
        if (radioAt >= 0 && radio && watched[static_cast<std::size_t>(radioAt)].revents != 0)
            readRadio(after);
        const double later = monotonicSeconds();
        afterWait(later);
        if (end >= 0 && later >= end) break;
    }
    record->flush();
    summary();
}

void Hub::linkChanged(std::size_t index, double now) {
    Link& link = links[index];
    const SimulatedLine::Changes changes = link.line->takeChanges();
    if (changes.closed) {
        // Its requests and answers go nowhere, and so do its bytes still on the way: the next
        // program to open the link starts afresh.
        router.programGone(index, now);
        tcflush(link.line->masterFd(), TCIFLUSH);
        link.line->discardUnread();
        link.outbox.clear();
        keyingChanged(index, keying.programGone(index), "has gone");
    }
    link.present = link.line->readerPresent();
}

void Hub::readLink(std::size_t index, double now) {
    Link& link = links[index];
    std::uint8_t bytes[4096];
    for (;;) {
        const ssize_t count = ::read(link.line->masterFd(), bytes, sizeof bytes);
        if (count > 0) {
            router.fromProgram(index, bytes, static_cast<std::size_t>(count), now);
            if (static_cast<std::size_t>(count) < sizeof bytes) return;
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return;
        // EIO: nobody holds the line. inotify tells the close; until then it is not watched.
        link.present = link.line->readerPresent();
        return;
    }
}

// A pseudo-terminal carries no modem lines: a program on it keys the radio by CAT.
void Hub::readLinkLines(std::size_t) {}

void Hub::writeOutbox(SerialHandle fd, std::string& outbox) {
    while (!outbox.empty()) {
        const ssize_t written = ::write(fd, outbox.data(), outbox.size());
        if (written > 0) {
            outbox.erase(0, static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // full (the rest when it takes more), or gone (inotify tells)
        }
    }
}
