#pragma once

#include <csignal>
#include <cstddef>
#include <poll.h>

// SIGINT, SIGTERM and SIGHUP end the run. They stay blocked except inside the waits made with
// wait(), so a signal that comes after the flag was looked at is taken as the wait begins
// instead of being lost while the program blocks. They stay handled until the process ends:
// one that comes while the program winds up changes nothing.
class StopSignals {
public:
    StopSignals();  // blocks the signals and installs their handler
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool requested() const;
    // ppoll with the signals let through: the count of ready descriptors, 0 on time-out, -1
    // on a signal. A null timeout waits without end.
    int wait(pollfd* watched, std::size_t count, const timespec* timeout) const;
    // Sleeps for seconds, or less if a stop signal comes.
    void sleep(double seconds) const;

private:
    sigset_t duringWaits;
};
