#pragma once

#include "CaptureFile.h"
#include "Serial.h"

// Waiting for the port without using the processor, until it has bytes, a time limit
// passes, or SIGINT, SIGTERM, SIGHUP or SIGQUIT (Ctrl+C, Ctrl+Break or closing the console on
// Windows) asks the capture to end; and for the file, a pipe whose reader is slow, to take
// more. Made before the port and gone after it: the other signals that end a program take
// the port's exclusive mode off first (Serial::releaseForSignal).
class Waiting {
public:
    Waiting();  // takes over the stop signals for the life of the object
    ~Waiting();  // the capture is ending: stop signals are ignored from then on
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    enum class Result { Readable, Writable, TimedOut, Stopped, Gone };
    // timeoutMs < 0: no limit.
    Result forPort(const Serial& port, int timeoutMs);
    // The same, and meanwhile for room in the file (a pipe): room says whether a write of up
    // to CaptureFile::wholeWrite bytes would go at once. Readable stands for either.
    Result forPortOrRoom(const Serial& port, const CaptureFile& file, int timeoutMs, bool& room);
    // Writable once a write of up to CaptureFile::wholeWrite bytes into a file that waits for
    // its reader will not block (a reader that has gone is writable too, and the write says
    // so), or a stop signal, or the time limit.
    Result forFile(const CaptureFile& file, int timeoutMs);
    bool stopAsked() const;
};

// Milliseconds on a steady clock, for limits of time.
long long steadyMilliseconds();
