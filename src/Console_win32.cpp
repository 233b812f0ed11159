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

// A non-overlapped port cannot be waited on together with the console: look again after the
// same 10 ms as after a batch. A shorter sleep lasts as long as the system timer's tick, which
// other programs may set to 1 ms: up to a thousand wake-ups a second, each with a console and
// a port call, costs an idle monitor a good part of a core. Ten milliseconds bound the
// wake-ups to a hundred a second whatever the timer, and keep a frame after idling, and the
// key, within a tick of the default timer (15.6 ms).
bool Console::waitForPortOrKey(const Serial&) {
    Sleep(10);
    return keyWaiting();
}

bool Console::pause(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
    return keyWaiting();
}
