#include "Input.h"

#include "Wait.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The stop signals are this file's alone: the handler notes the signal and writes to a pipe
// that every wait watches, so a signal that comes just before a wait still ends it.
volatile std::sig_atomic_t stopSignal = 0;
int wakeRead = -1, wakeWrite = -1;

void requestStop(int signal) {
    if (stopSignal) {  // asked twice: the output may never drain, so go now
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    stopSignal = 1;
    const int saved = errno;
    if (wakeWrite >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, "", 1);
    }
    errno = saved;
}

[[noreturn]] void fail(const std::string& name, int error) {
    throw InputError(name + ": " + std::strerror(error));
}
}  // namespace

void stopOnSignals() {
    int ends[2];
    if (pipe(ends) == 0) {
        for (const int end : ends) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, O_NONBLOCK);
        }
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    stop.sa_flags = SA_RESTART;  // writes go on; the waits below watch the pipe
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
}

bool stopRequested() { return stopSignal != 0; }

Input::Input(const std::string& path) {
    if (path == "-") {
        fd = STDIN_FILENO;
        shownName = "standard input";
    } else {
        shownName = path;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail(path, errno);
        ownsFd = true;
    }
    struct stat info {};
    const bool known = fstat(fd, &info) == 0;
    const int error = errno;
    if (!known || S_ISDIR(info.st_mode)) {
        if (ownsFd) ::close(fd);  // the destructor does not run for a constructor that throws
        if (!known) fail(shownName, error);
        throw InputError(shownName + ": is a directory, not a listing");
    }
    isLive = !S_ISREG(info.st_mode);
}

Input::~Input() {
    if (ownsFd) ::close(fd);
}

long Input::read(char* buffer, std::size_t size, int timeoutMs, std::vector<Wait>* others) {
    std::vector<pollfd> waiting;
    for (;;) {
        if (stopSignal) return stopped;
        const std::size_t extra = others ? others->size() : 0;
        // A file's read never waits, unless others are still to be looked at; a pipe's or a
        // terminal's may, for ever.
        if (isLive || extra > 0) {
            waiting.assign({{fd, static_cast<short>(isLive ? POLLIN : 0), 0}, {wakeRead, POLLIN, 0}});
            for (std::size_t i = 0; i < extra; ++i) {
                const Wait& wait = (*others)[i];
                const short events = static_cast<short>(((wait.wanted & Wait::readable) ? POLLIN : 0) |
                                                        ((wait.wanted & Wait::writable) ? POLLOUT : 0));
                waiting.push_back({wait.fd, events, 0});
            }
            const int ready = poll(waiting.data(), waiting.size(), isLive ? (timeoutMs < 0 ? -1 : timeoutMs) : 0);
            if (ready < 0) {
                if (errno == EINTR) continue;
                fail(shownName, errno);
            }
            bool othersFound = false;
            for (std::size_t i = 0; i < extra; ++i) {
                const short revents = waiting[2 + i].revents;
                Wait& wait = (*others)[i];
                // An error or a hang-up is news for the reader: it reads and learns of it.
                wait.ready = ((revents & (POLLIN | POLLERR | POLLHUP)) ? Wait::readable : 0u) |
                             ((revents & POLLOUT) ? Wait::writable : 0u);
                othersFound = othersFound || wait.ready != 0;
            }
            if (othersFound && waiting[0].revents == 0) return othersReady;
            if (isLive) {
                if (ready == 0) return timedOut;
                if (waiting[0].revents == 0) continue;  // the signal's wake-up
            }
        }
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0) return static_cast<long>(count);
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EIO && isatty(fd)) return 0;  // a terminal that hung up
        fail(shownName, errno);
    }
}

void waitForOthers(std::vector<Wait>& others, int timeoutMs) {
    std::vector<pollfd> waiting{{wakeRead, POLLIN, 0}};
    for (const Wait& wait : others) {
        const short events = static_cast<short>(((wait.wanted & Wait::readable) ? POLLIN : 0) |
                                                ((wait.wanted & Wait::writable) ? POLLOUT : 0));
        waiting.push_back({wait.fd, events, 0});
    }
    if (stopSignal) return;
    if (poll(waiting.data(), waiting.size(), timeoutMs < 0 ? -1 : timeoutMs) <= 0) return;  // EINTR: look again
    for (std::size_t i = 0; i < others.size(); ++i) {
        const short revents = waiting[1 + i].revents;
        others[i].ready = ((revents & (POLLIN | POLLERR | POLLHUP)) ? Wait::readable : 0u) |
                          ((revents & POLLOUT) ? Wait::writable : 0u);
    }
}
