/*
 * Paces bytes onto one or more pseudo-terminal lines at a baud rate, counting ten bits per byte.
 * Each 11-byte piece waits on the monotonic clock until the moment its last byte would leave the
 * wire. That moment is measured from the single start time, so the deadlines never drift.
 */
#include "PacedSending.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>

void sendPaced(PseudoTerminal& line, const std::string& bytes, double baud) { sendPaced({&line}, bytes, baud); }

void sendPaced(const std::vector<PseudoTerminal*>& lines, const std::string& bytes, double baud) {
    const double byteSeconds = 10.0 / baud;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (std::size_t at = 0; at < bytes.size(); at += 11) {
        const std::size_t end = std::min(at + 11, bytes.size());
        // For example, at 115200 baud a byte takes about 86.8 µs, so the piece ending at byte 11
        // is due about 0.955 ms after the start.
        const double due = static_cast<double>(end) * byteSeconds;
        timespec when = start;
        when.tv_sec += static_cast<time_t>(due);
        when.tv_nsec += static_cast<long>((due - std::floor(due)) * 1e9);
        if (when.tv_nsec >= 1'000'000'000) {
            when.tv_nsec -= 1'000'000'000;
            ++when.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
        for (PseudoTerminal* line : lines) line->send(std::string_view(bytes).substr(at, end - at));
    }
}
