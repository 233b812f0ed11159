#include "Waiting.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>

namespace {

volatile std::sig_atomic_t stopSignal = 0;
sigset_t whileWaiting;  // the mask of the program with the stop signals let through
void askToStop(int signalNumber) { stopSignal = signalNumber; }

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

Waiting::Waiting() {
    // Blocked outside the wait and let in only while ppoll sleeps: a signal between a look
    // at the flag and the wait cannot be missed.
    const sigset_t set = stopSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    whileWaiting = before;
    sigdelset(&whileWaiting, SIGINT);
    sigdelset(&whileWaiting, SIGTERM);
    struct sigaction action{};
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

Waiting::~Waiting() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const sigset_t set = stopSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool Waiting::stopAsked() const { return stopSignal != 0; }

Waiting::Result Waiting::forPort(const Serial& port, int timeoutMs) {
    if (stopAsked()) return Result::Stopped;
    pollfd watched{port.nativeHandle(), POLLIN, 0};
    timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    const int ready = ppoll(&watched, 1, timeoutMs < 0 ? nullptr : &limit, &whileWaiting);
    if (ready < 0) return errno == EINTR && stopAsked() ? Result::Stopped : Result::TimedOut;
    if (ready == 0) return Result::TimedOut;
    if (watched.revents & POLLIN) return Result::Readable;
    return Result::Gone;  // hung up or failed with nothing left to read
}

Waiting::Result Waiting::forFile(const CaptureFile& file, int timeoutMs) {
    pollfd watched{file.nativeHandle(), POLLOUT, 0};
    timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    const int ready = ppoll(&watched, 1, timeoutMs < 0 ? nullptr : &limit, &whileWaiting);
    if (ready > 0) return Result::Writable;
    return ready < 0 && errno == EINTR && stopAsked() ? Result::Stopped : Result::TimedOut;
}

long long steadyMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
