#include "CommSettings_win32.h"

static_assert(sizeof(DCB) == 28, "the DCB layout that SetCommState expects");

COMMTIMEOUTS neverWaitingTimeouts() {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // with both read totals 0: return at once
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return timeouts;
}

DCB listeningLineSettings(std::int32_t baudRate) {
    DCB settings{};  // every field not set here stays 0: no parity, one stop bit, no flow control
    settings.DCBlength = sizeof(DCB);
    settings.BaudRate = static_cast<DWORD>(baudRate);  // unchanged: the driver decides
    settings.fBinary = TRUE;                            // Win32 only supports binary mode
    settings.fDtrControl = DTR_CONTROL_ENABLE;          // many CI-V interfaces draw power
    settings.fRtsControl = RTS_CONTROL_ENABLE;          // from DTR and RTS
    settings.ByteSize = 8;
    return settings;
}
