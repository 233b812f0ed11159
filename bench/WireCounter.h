#pragma once

#include <atomic>
#include <string>
#include <thread>

// Listens on a port of the simulated bus and counts the frames on its wire that controllers
// (E0 to EF) send to the radio at 94, the radio's frames to them, and the jams (a run of FC
// after a collision), while counting is on.
class WireCounter {
public:
    explicit WireCounter(const std::string& port);
    ~WireCounter();
    WireCounter(const WireCounter&) = delete;
    WireCounter& operator=(const WireCounter&) = delete;

    void count(bool on) { counting = on; }
    long requests() const { return toRadio; }
    long answers() const { return fromRadio; }
    long jams() const { return jammed; }

private:
    int fd = -1;
    std::atomic<bool> going{true};
    std::atomic<bool> counting{false};
    std::atomic<long> toRadio{0};
    std::atomic<long> fromRadio{0};
    std::atomic<long> jammed{0};
    std::thread listener;
};
