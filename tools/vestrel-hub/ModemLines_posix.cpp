
#include "ModemLines.h"

#include <sys/ioctl.h>

bool setModemLines(const Serial& port, Keying::Lines lines) {
    const int up = (lines.rts ? TIOCM_RTS : 0) | (lines.dtr ? TIOCM_DTR : 0);
    const int down = (TIOCM_RTS | TIOCM_DTR) & ~up;
    // A pseudo-terminal answers ENOTTY: it has no lines to set.
    if (up != 0 && ioctl(port.nativeHandle(), TIOCMBIS, &up) != 0) return false;
    return down == 0 || ioctl(port.nativeHandle(), TIOCMBIC, &down) == 0;
}

std::optional<Keying::Lines> farEndLines(const Serial& port) {
    int status = 0;
    if (ioctl(port.nativeHandle(), TIOCMGET, &status) != 0) return std::nullopt;
    return Keying::Lines{(status & TIOCM_CTS) != 0, (status & TIOCM_DSR) != 0};
}
