#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// One input of the decoder: a file, or standard input ("-"). A pipe or a terminal is live:
// its bytes come as they happen, and the decoder may wait for them with a time-out.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Input {
public:
    static constexpr long timedOut = -1;
    static constexpr long stopped = -2;

    // Throws InputError, naming the input, when it cannot be read (missing, a directory).
    explicit Input(const std::string& path);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    const std::string& name() const { return shownName; }
    bool live() const { return isLive; }
    // Bytes read (0 at the end), timedOut when nothing came within timeoutMs (negative:
    // wait as long as it takes), or stopped by SIGINT or SIGTERM, however close to the wait
    // the signal came. Throws InputError.
    long read(char* buffer, std::size_t size, int timeoutMs);

private:
    int fd = -1;
    bool ownsFd = false;
    bool isLive = false;
    std::string shownName;
};

// From now on SIGINT and SIGTERM end the input, so that what was read is still summed up; a
// second one ends the program at once (for an output that never drains).
void stopOnSignals();
// Whether SIGINT or SIGTERM has come since stopOnSignals, even when the input ended first.
bool stopRequested();
