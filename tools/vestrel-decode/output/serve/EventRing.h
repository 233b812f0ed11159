#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The recent events of a live run, for every tab to read at its own pace. The decoder only
// appends: a slow or stalled reader falls behind and skips what the ring has let go, and never
// holds the decoder up. Memory is bounded by a count and a size.
class EventRing {
public:
    using Line = std::shared_ptr<const std::string>;
    struct Batch {
        std::uint64_t first = 0;  // the number of lines[0]; events are numbered from 1
        std::vector<Line> lines;
        bool skipped = false;  // events before first were let go before this reader saw them
        bool closed = false;   // the ring takes no more events
    };

    EventRing(std::size_t mostEvents, std::size_t mostBytes);

    void push(std::string line);
    // Several at once, with one wake-up for the readers.
    void push(std::vector<std::string> lines);
    void close();
    // Up to most events from number next on, waiting up to wait for one to come.
    Batch from(std::uint64_t next, std::chrono::milliseconds wait, std::size_t most);
    std::uint64_t oldest() const;

private:
    const std::size_t mostEvents, mostBytes;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Line> lines;
    std::uint64_t firstNumber = 1;
    std::size_t bytes = 0;
    bool isClosed = false;
};
