#include "Waiting.h"

#include <windows.h>

namespace {

volatile LONG stopRequested = 0;

BOOL WINAPI askToStop(DWORD) {
    InterlockedExchange(&stopRequested, 1);
    return TRUE;  // handled: the capture ends its file itself
}

}  // namespace

// A synchronous port has nothing to wait on, so look every millisecond (the timer's period set
// to 1 ms for the time): a byte's time is then late by at most that.
Waiting::Waiting() {
    timeBeginPeriod(1);
    SetConsoleCtrlHandler(askToStop, TRUE);
}

Waiting::~Waiting() {
    SetConsoleCtrlHandler(askToStop, FALSE);
    timeEndPeriod(1);
}

bool Waiting::stopAsked() const { return stopRequested != 0; }

Waiting::Result Waiting::forPort(const Serial&, int timeoutMs) {
    if (stopAsked()) return Result::Stopped;
    if (timeoutMs == 0) return Result::TimedOut;
    Sleep(1);
    return stopAsked() ? Result::Stopped : Result::Readable;
}

// A write blocks where it must: the file always has room.
Waiting::Result Waiting::forPortOrRoom(const Serial& port, const CaptureFile&, int timeoutMs, bool& room) {
    room = true;
    return forPort(port, timeoutMs);
}

// A write blocks where it must: a synchronous handle has nothing to wait on.
Waiting::Result Waiting::forFile(const CaptureFile&, int) { return Result::Writable; }

long long steadyMilliseconds() { return static_cast<long long>(GetTickCount64()); }
