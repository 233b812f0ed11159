#pragma once

#include <optional>

#include "Keying.h"
#include "Serial.h"

// The modem lines of a serial port, where it has them.

// Sets the port's RTS and DTR; false where the port has no modem lines (a pseudo-terminal).
bool setModemLines(const Serial& port, Keying::Lines lines);

// The lines that the program at the far end of a null-modem pair (com0com) holds: its RTS
// comes in as our CTS, its DTR as our DSR. Nothing where the port carries no modem lines.
std::optional<Keying::Lines> farEndLines(const Serial& port);
