#pragma once

#include <cstdint>
#include <windows.h>

// The records that configure the port, kept apart so that their bytes can be checked.

// Reads return at once with what has arrived, possibly nothing; writes have no time-out.
COMMTIMEOUTS neverWaitingTimeouts();

// 8 data bits, no parity, one stop bit, binary, DTR and RTS raised, no flow control.
DCB listeningLineSettings(std::int32_t baudRate);
