#include <windows.h>

#include "StopSignals.h"

namespace {

volatile LONG stopRequested = 0;

BOOL WINAPI askToStop(DWORD) {
    InterlockedExchange(&stopRequested, 1);
    return TRUE;  // handled: the program ends its run itself
}

}  // namespace

StopSignals::StopSignals() { SetConsoleCtrlHandler(askToStop, TRUE); }

bool StopSignals::requested() const { return stopRequested != 0; }

void StopSignals::sleep(double seconds) const {
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (!requested() && GetTickCount64() < until) Sleep(10);
}
