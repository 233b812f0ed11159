/*
 * Opens a path or standard input, refuses a directory, and treats anything that is not a regular
 * file as live. Reads of live input may wait in poll with a time-out. The signal handler only sets
 * a flag, and read checks that flag on every pass of its loop, so SIGINT or SIGTERM makes read
 * return stopped and the input ends normally.
 */
#include "Input.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Set only by requestStop, and read by stopRequested and Input::read.
volatile std::sig_atomic_t stopSignal = 0;
void requestStop(int) { stopSignal = 1; }

[[noreturn]] void fail(const std::string& name, int error) {
    throw InputError(name + ": " + std::strerror(error));
}
}  // namespace

void stopOnSignals() {
    struct sigaction stop {};
    stop.sa_handler = requestStop;  // no SA_RESTART: a waiting read gives way
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
}

bool stopRequested() { return stopSignal != 0; }

Input::Input(const std::string& path) {
    // Standard input is not owned, so the destructor leaves it open.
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
    if (fstat(fd, &info) != 0) fail(shownName, errno);
    if (S_ISDIR(info.st_mode)) {
        // A throwing constructor gets no destructor call, so the opened descriptor is closed here.
        if (ownsFd) ::close(fd);
        throw InputError(shownName + ": is a directory, not a listing");
    }
    // Pipes, terminals and sockets count as live; only a regular file is read straight through.
    isLive = !S_ISREG(info.st_mode);
}

Input::~Input() {
    if (ownsFd) ::close(fd);
}

long Input::read(char* buffer, std::size_t size, int timeoutMs) {
    for (;;) {
        // Checked at the top of every pass: a signal breaks poll or read with EINTR, and the loop
        // comes back here and returns stopped instead of waiting again.
        if (stopSignal) return stopped;
        // A regular file, or a negative timeout, skips poll and blocks in read.
        if (isLive && timeoutMs >= 0) {
            pollfd waiting{fd, POLLIN, 0};
            const int ready = poll(&waiting, 1, timeoutMs);
            if (ready == 0) return timedOut;
            if (ready < 0) {
                if (errno == EINTR) continue;
                fail(shownName, errno);
            }
        }
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0) return static_cast<long>(count);
        if (errno == EINTR) continue;
        if (errno == EIO && isatty(fd)) return 0;  // a terminal that hung up
        // Any error other than EINTR, or EIO on a terminal, throws InputError naming the input.
        fail(shownName, errno);
    }
}
