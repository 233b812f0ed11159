
#include "ModemLines.h"

#include <windows.h>

bool setModemLines(const Serial& port, Keying::Lines lines) {
    const bool rts = EscapeCommFunction(port.nativeHandle(), lines.rts ? SETRTS : CLRRTS) != 0;
    const bool dtr = EscapeCommFunction(port.nativeHandle(), lines.dtr ? SETDTR : CLRDTR) != 0;
    return rts && dtr;
}

// Wine on a pseudo-terminal answers ERROR_NOT_SUPPORTED: nothing to pass on there.
std::optional<Keying::Lines> farEndLines(const Serial& port) {
    DWORD status = 0;
    if (!GetCommModemStatus(port.nativeHandle(), &status)) return std::nullopt;
    return Keying::Lines{(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0};
}
