#include "Console.h"

#include <conio.h>
#include <windows.h>

// The console functions read keys from the console whatever standard input is, without echo
// and without waiting for a line end; nothing about the console needs changing or restoring.

Console::Console() = default;
Console::~Console() = default;

bool Console::keyWaiting() { return _kbhit() != 0; }

void Console::takeKey() {
    // Arrow and function keys come as two codes, a prefix then the key: take both, so that
    // nothing is left for the command prompt.
    const int key = _getch();
    if (key == 0 || key == 0xE0) _getch();
}

// A non-overlapped port cannot be waited on together with the console: look again shortly.
// A millisecond's sleep (in practice one tick of the system timer) keeps an idle monitor
// from taking a whole core.
bool Console::waitForPortOrKey(const Serial&) {
    Sleep(1);
    return keyWaiting();
}

bool Console::pause(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
    return keyWaiting();
}
