#include "Waiting.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>

namespace {

volatile std::sig_atomic_t stopSignal = 0;
sigset_t whileWaiting;  // the mask of the program with the stop signals let through
void askToStop(int signalNumber) { stopSignal = signalNumber; }

// Signals that ask the capture to end: it ends its file and gives the port back itself.
const int stopSignalNumbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals that end the program at once: the port's exclusive mode is taken off first, since a
// pseudo-terminal keeps it after its program has gone and keeps every ordinary user out.
const int fatalSignalNumbers[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                                  SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

void releaseAndDie(int signalNumber) {
    Serial::releaseForSignal();
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // delivered with its default action once this handler returns
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : stopSignalNumbers) sigaddset(&set, number);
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
    for (int number : stopSignalNumbers) sigdelset(&whileWaiting, number);
    struct sigaction action{};
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    for (int number : stopSignalNumbers) sigaction(number, &action, nullptr);
    struct sigaction fatal{};
    fatal.sa_handler = releaseAndDie;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND;
    for (int number : fatalSignalNumbers) {
        struct sigaction found{};
        // One that was ignored when the program started stays ignored.
        if (sigaction(number, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) sigaction(number, &fatal, nullptr);
    }
}

Waiting::~Waiting() {
    // The port is closed by now (the object outlives it), and the capture ends. A stop that
    // came meanwhile, or comes now, asks for what is already done: it is ignored (which also
    // discards one pending) rather than let end the program with its default action.
    for (int number : stopSignalNumbers) signal(number, SIG_IGN);
    const sigset_t set = stopSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    for (int number : fatalSignalNumbers) {
        struct sigaction found{};
        if (sigaction(number, nullptr, &found) == 0 && found.sa_handler == releaseAndDie) signal(number, SIG_DFL);
    }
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

Waiting::Result Waiting::forPortOrRoom(const Serial& port, const CaptureFile& file, int timeoutMs, bool& room) {
    room = false;
    if (stopAsked()) return Result::Stopped;
    pollfd watched[2] = {{port.nativeHandle(), POLLIN, 0}, {file.nativeHandle(), POLLOUT, 0}};
    timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    const int ready = ppoll(watched, 2, timeoutMs < 0 ? nullptr : &limit, &whileWaiting);
    if (ready < 0) return errno == EINTR && stopAsked() ? Result::Stopped : Result::TimedOut;
    if (ready == 0) return Result::TimedOut;
    room = watched[1].revents != 0;  // a reader that has gone is room too: the write says so
    if (watched[0].revents & POLLIN) return Result::Readable;
    if (watched[0].revents != 0) return Result::Gone;
    return Result::Writable;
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
