#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Files.h"

// Helpers for tests that put vestrel-sim, vestrel and vestrel-decode together.

// What vestrel lists (title lines and the line end at quitting left out) from vestrel-sim
// run with the given options, until the simulator ends.
std::string listingFrom(const std::string& simulator, const std::vector<std::string>& options);

// A program's end of a simulated line or bus port: the link opened as a serial line, raw.
class Port {
public:
    explicit Port(const std::string& path);
    ~Port() { close(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void close();
    bool opened() const { return fd >= 0; }
    void send(const std::string& bytes) const;
    // What arrives until size bytes have come or the time is up.
    std::string receive(std::size_t size, std::chrono::milliseconds within) const;
    // What arrives until text has come (the bytes up to its end) or the time is up.
    std::string receiveUntil(const std::string& text, std::chrono::milliseconds within) const;
    // What one read gets once something has come; empty if nothing comes in time.
    std::string receiveChunk(std::chrono::milliseconds within) const;

private:
    int fd = -1;
};

// Waits until the bus has said all it will, as Vestrel lists it: the listing ends with a whole
// frame and stays as it is for a second, longer than the radio waits for a quiet wire before
// a broadcast. False if that never comes within the time given.
bool listingSettles(const std::function<std::string()>& listing,
                    std::chrono::milliseconds within = std::chrono::seconds(20));

// Reads the port until the bus has been quiet for a second, longer than the radio waits for a
// quiet wire before it broadcasts a change. False if that never comes within the time given.
bool busSettles(const Port& listener, std::chrono::milliseconds within = std::chrono::seconds(10));

// The peak resident memory of a process, in KiB (VmHWM); -1 when it cannot be read.
long peakMemoryKiB(int pid);
