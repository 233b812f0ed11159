#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
using SerialHandle = void*;  // a Win32 HANDLE
#else
using SerialHandle = int;  // a file descriptor
#endif

// One open serial port, configured for listening: reads never wait, 8 data bits, no parity,
// one stop bit, binary transfer, DTR and RTS raised, no flow control.
// The constructor throws one of three message texts (const char*) and leaves nothing open.
class Serial {
public:
    Serial(const std::string& portName, std::int32_t baudRate);
    virtual ~Serial();

    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    // Writes the bytes before the NUL; returns the count the system reports as written.
    std::int32_t write(const char* text);
    std::int32_t write(const char* data, std::int32_t count);

    // Returns at once with what has arrived, up to size bytes (size - 1 and a NUL after them
    // when nulTerminate is set). An idle line and a failed read both give 0.
    std::int32_t read(char* target, std::int32_t size, bool nulTerminate);

    // Discards everything received so far.
    void flush();

    // True once a read has found the device gone (unplugged, hung up); it never comes back.
    bool gone() const { return deviceGone; }

    // For waiting on the port together with other input.
    SerialHandle nativeHandle() const { return handle; }

#ifndef _WIN32
    // Takes the kernel's exclusive mode off the port that is open, for a signal handler that
    // ends the program before the destructor can: a terminal keeps the mode after its program
    // has gone while another holds it (the far end of a pseudo-terminal), and keeps out every
    // ordinary user until then. Async-signal-safe.
    static void releaseForSignal();
#endif

private:
    // What the constructor throws, one text a step.
    static constexpr const char* openError = "ERROR: Could not open com port";
    static constexpr const char* timeoutsError = "ERROR: Could not set com port time-outs";
    static constexpr const char* parametersError = "ERROR: Could not set com port parameters";

    SerialHandle handle;
    bool deviceGone = false;
};
