#include "SimulatedLine.h"

#include "Clock.h"
#include "StopSignals.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {
// A symbolic link to a pseudo-terminal, /dev/pts/N: what a simulator killed before it could
// remove its link left. The number may have been given to another program since, so whether
// the pseudo-terminal exists says nothing of whose the link is.
bool isPseudoTerminalLink(const std::string& path) {
    char target[64];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof target) return false;
    const std::string name(target, static_cast<std::size_t>(size));
    const std::string folder = "/dev/pts/";
    return name.compare(0, folder.size(), folder) == 0 && name.size() > folder.size() &&
           name.find_first_not_of("0123456789", folder.size()) == std::string::npos;
}

// The link is made beside the old one and renamed over it: at no moment does the path name
// nothing, and a program that opens it meanwhile gets either line, whole.
bool replaceLink(const std::string& target, const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string beside =
            path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (symlink(target.c_str(), beside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (rename(beside.c_str(), path.c_str()) == 0) return true;
        const int error = errno;
        unlink(beside.c_str());
        errno = error;
        return false;
    }
    errno = EEXIST;
    return false;
}

// Does the link at path still name our line? Another simulator may have taken it over.
bool linksTo(const std::string& path, const std::string& target) {
    char name[256];
    const ssize_t size = readlink(path.c_str(), name, sizeof name);
    return size > 0 && std::string(name, static_cast<std::size_t>(size)) == target;
}
}  // namespace

SimulatedLine::SimulatedLine(const std::string& linkPath) {
    // A destructor does not run after a throwing constructor: what was opened is closed here.
    const auto fail = [this](const std::string& what) {
        const int error = errno;
        if (changes >= 0) ::close(changes);
        if (master >= 0) ::close(master);
        throw std::system_error(error, std::generic_category(), what);
    };
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("pseudo-terminal");
    slavePath = ptsname(master);

    // Raw from the start: a reader that has opened the line but not yet set its modes must
    // not see a CR turned into a LF, nor have bytes echoed back onto the bus.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail(slavePath);
    termios modes{};
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);
    ::close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (changes < 0 || inotify_add_watch(changes, slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        fail("watching " + slavePath);
    }

    if (!linkPath.empty()) {
        bool made = symlink(slavePath.c_str(), linkPath.c_str()) == 0;
        if (!made && errno == EEXIST) {
            if (isPseudoTerminalLink(linkPath)) {
                made = replaceLink(slavePath, linkPath);
            } else {
                errno = EEXIST;  // what is there is not ours to replace
            }
        }
        if (!made) fail("link " + linkPath);
        link = linkPath;
    }
}

SimulatedLine::~SimulatedLine() {
    if (!link.empty() && linksTo(link, slavePath)) unlink(link.c_str());
    ::close(changes);
    ::close(master);
}

SimulatedLine::Changes SimulatedLine::takeChanges() {
    Changes seen;
    alignas(inotify_event) char events[4096];
    ssize_t size;
    while ((size = ::read(changes, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & (IN_CLOSE | IN_Q_OVERFLOW)) seen.closed = true;
            if (event->mask & IN_OPEN) seen.openedAfterClose = seen.closed;
            if (event->mask & IN_Q_OVERFLOW) seen.openedAfterClose = true;  // who knows: assume both
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return seen;
}

// With no program holding the slave side open, the master side reports hang-up.
bool SimulatedLine::readerPresent() const {
    pollfd line{master, 0, 0};
    return poll(&line, 1, 0) == 0 || (line.revents & POLLHUP) == 0;
}

// The bytes on their way are dropped from the master side; those that reached the slave side
// stay there after its program closes it, and only the slave side can flush them. Our own
// open and close are told too: they are taken here, and the caller looks again at who holds
// the line. A program that holds the line for exclusive use keeps us out (without root), as
// it keeps out everyone else.
void SimulatedLine::discardUnread() {
    tcflush(master, TCOFLUSH);
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    tcflush(slave, TCIFLUSH);
    ::close(slave);
    takeChanges();
}

bool SimulatedLine::waitForReader(const StopSignals& stop) {
    pollfd watched{changes, POLLIN, 0};
    while (!readerPresent()) {
        if (stop.wait(&watched, 1, nullptr) < 0) return false;
        takeChanges();
    }
    return !stop.requested();
}

void SimulatedLine::waitWhileReaderPresent(double seconds, const StopSignals& stop) {
    const double end = monotonicSeconds() + seconds;
    pollfd watched{changes, POLLIN, 0};
    while (readerPresent()) {
        const timespec timeout = timeoutFrom(end - monotonicSeconds());
        if (timeout.tv_sec == 0 && timeout.tv_nsec == 0) return;
        if (stop.wait(&watched, 1, &timeout) < 0) return;
        takeChanges();
    }
}

bool SimulatedLine::send(const std::string& bytes, const StopSignals& stop) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stop.requested() || !readerPresent()) return false;
        const ssize_t n = ::write(master, bytes.data() + sent, bytes.size() - sent);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN) {
            pollfd room{master, POLLOUT, 0};  // the reader is behind: wait for it, or its going
            if (stop.wait(&room, 1, nullptr) < 0) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}
