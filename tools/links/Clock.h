#pragma once

#include <ctime>

// Seconds on the monotonic clock: times of the wire that wall-clock changes cannot disturb.
inline double monotonicSeconds() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// A relative time-out for ppoll from seconds (zero when the time is past).
inline timespec timeoutFrom(double seconds) {
    timespec timeout{};
    if (!(seconds > 0)) return timeout;
    if (seconds > 1e9) seconds = 1e9;
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    if (timeout.tv_nsec > 999'999'999L) timeout.tv_nsec = 999'999'999L;
    return timeout;
}
