#pragma once

#include <csignal>
#include <cstddef>
#ifndef _WIN32
#include <poll.h>
#endif

// SIGINT, SIGTERM and SIGHUP end the run. They stay blocked except inside the waits made with
// wait(), so a signal that comes after the flag was looked at is taken as the wait begins
// instead of being lost while the program blocks. They stay handled until the process ends:
// one that comes while the program winds up changes nothing. On Windows, Ctrl+C, Ctrl+Break
// and closing the console end the run; its waits look at requested() between their sleeps.
class StopSignals {
public:
    StopSignals();  // blocks the signals and installs their handler
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool requested() const;
#ifndef _WIN32
    // ppoll with the signals let through: the count of ready descriptors, 0 on time-out, -1
    // on a signal. A null timeout waits without end.
    int wait(pollfd* watched, std::size_t count, const timespec* timeout) const;
#endif
    // Sleeps for seconds, or less if a stop signal comes.
    void sleep(double seconds) const;

private:
#ifndef _WIN32
    sigset_t duringWaits;
#endif
};
