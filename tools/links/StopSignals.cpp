#include "StopSignals.h"

#include "Clock.h"

#include <cerrno>

namespace {
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set by the handler only; read through StopSignals.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }
}  // namespace

StopSignals::StopSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : stopSignals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &duringWaits);
    for (int signal : stopSignals) sigdelset(&duringWaits, signal);

    struct sigaction stop {};
    stop.sa_handler = requestStop;  // no SA_RESTART: the wait gives way
    sigemptyset(&stop.sa_mask);
    for (int signal : stopSignals) sigaction(signal, &stop, nullptr);
}

bool StopSignals::requested() const { return stopRequested != 0; }

int StopSignals::wait(pollfd* watched, std::size_t count, const timespec* timeout) const {
    if (requested()) return -1;
    const int ready = ppoll(watched, count, timeout, &duringWaits);
    return ready < 0 && errno == EINTR ? -1 : ready;
}

void StopSignals::sleep(double seconds) const {
    const double until = monotonicSeconds() + seconds;
    for (;;) {
        const double left = until - monotonicSeconds();
        if (left <= 0) return;
        const timespec timeout = timeoutFrom(left);
        if (wait(nullptr, 0, &timeout) < 0) return;
    }
}
