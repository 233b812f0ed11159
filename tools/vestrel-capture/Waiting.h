#pragma once

#include "Serial.h"

// Waiting for the port without using the processor, until it has bytes, a time limit
// passes, or SIGINT or SIGTERM (Ctrl+C, Ctrl+Break or closing the console on Windows) asks
// the capture to end.
class Waiting {
public:
    Waiting();  // takes over the stop signals for the life of the object
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    enum class Result { Readable, TimedOut, Stopped, Gone };
    // timeoutMs < 0: no limit.
    Result forPort(const Serial& port, int timeoutMs);
    bool stopAsked() const;
};

// Milliseconds on a steady clock, for limits of time.
long long steadyMilliseconds();
