#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct Wait;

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
    static constexpr long othersReady = -3;

    // Throws InputError, naming the input, when it cannot be read (missing, a directory).
    explicit Input(const std::string& path);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    const std::string& name() const { return shownName; }
    bool live() const { return isLive; }
    // Bytes read (0 at the end), timedOut when nothing came within timeoutMs (negative:
    // wait as long as it takes), othersReady when only a descriptor of others is (its ready
    // says what it is ready for), or stopped by SIGINT or SIGTERM, however close to the wait
    // the signal came. Throws InputError. (Windows has no others to wait for.)
    long read(char* buffer, std::size_t size, int timeoutMs, std::vector<Wait>* others = nullptr);

private:
    int fd = -1;
    bool ownsFd = false;
    bool isLive = false;
    std::string shownName;
    // Windows: live input is read by a thread of its own, since a pipe's or a console's read
    // cannot time out there. Shared with that thread, which may outlive a read that never ends.
    struct Reader;
    std::shared_ptr<Reader> reader;
};

// From now on SIGINT and SIGTERM end the input, so that what was read is still summed up; a
// second one ends the program at once (for an output that never drains).
void stopOnSignals();
// Whether SIGINT or SIGTERM has come since stopOnSignals, even when the input ended first.
bool stopRequested();
// After the inputs have ended: waits up to timeoutMs (negative: as long as it takes) for one
// of others, or for a stop signal, and sets their ready. (Windows has no others: it sleeps.)
void waitForOthers(std::vector<Wait>& others, int timeoutMs);
