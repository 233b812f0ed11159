// The least a capture that wakes for every arrival can cost: the port opened as vestrel-capture
// opens it, then only its wait (ppoll, stop signals let through, the 50 ms limit it sets while
// it holds a frame), its read and the time of the read, with nothing done with the bytes.
// The capture's benchmark runs it beside vestrel-capture and vestrel, as the floor under the
// capture's figure. Usage: vestrel-wait-read BAUDRATE PORT (ends on SIGTERM).

#include "Serial.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>

namespace {
volatile std::sig_atomic_t stopped = 0;
void stop(int) { stopped = 1; }
}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) return 2;
    Serial port(argv[2], static_cast<std::int32_t>(std::atol(argv[1])));
    sigset_t blocked, whileWaiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &whileWaiting);
    sigdelset(&whileWaiting, SIGTERM);
    struct sigaction action{};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    static char buffer[4096];
    std::uint64_t bytes = 0;
    while (!stopped && !port.gone()) {
        pollfd watched{port.nativeHandle(), POLLIN, 0};
        const timespec limit{0, 50'000'000};
        if (ppoll(&watched, 1, &limit, &whileWaiting) <= 0) continue;
        bytes += static_cast<std::uint64_t>(port.read(buffer, sizeof buffer, false));
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
    }
    return bytes > 0 ? 0 : 1;
}
