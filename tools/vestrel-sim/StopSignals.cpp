/*
 * Keeps SIGINT, SIGTERM and SIGHUP blocked while the object lives and lets them in only inside
 * ppoll, so a stop can interrupt nothing but a wait. The handler only sets a flag that requested
 * reads, and wait and sleep then return early; the destructor restores the earlier handlers and
 * mask.
 */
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
    // Blocking first means a signal sent between the flag check and ppoll stays pending until
    // ppoll unblocks it, so no stop is lost.
    sigprocmask(SIG_BLOCK, &blocked, &before);
    duringWaits = before;
    for (int signal : stopSignals) sigdelset(&duringWaits, signal);

    struct sigaction stop {};
    stop.sa_handler = requestStop;  // no SA_RESTART: the wait gives way
    sigemptyset(&stop.sa_mask);
    for (std::size_t i = 0; i < 3; ++i) sigaction(stopSignals[i], &stop, &previous[i]);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < 3; ++i) sigaction(stopSignals[i], &previous[i], nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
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
        // A zero result means the slice ran out, and the loop reads the clock again.
        if (wait(nullptr, 0, &timeout) < 0) return;
    }
}
