#include "WireCounter.h"

#include <poll.h>
#include <unistd.h>

#include "RawPort.h"

WireCounter::WireCounter(const std::string& port) {
    fd = openRaw(port);
    listener = std::thread([this] {
        // A frame's head is FE FE TO FROM: the last three bytes before each one are kept.
        unsigned char last[3] = {0, 0, 0};
        while (going) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            unsigned char chunk[4096];
            const ssize_t count = read(fd, chunk, sizeof chunk);
            if (count <= 0) continue;
            for (ssize_t i = 0; i < count; ++i) {
                const unsigned char byte = chunk[i];
                if (counting && last[0] == 0xFE && last[1] == 0xFE) {
                    const auto controller = [](unsigned char address) {
                        return address >= 0xE0 && address <= 0xEF;
                    };
                    if (last[2] == 0x94 && controller(byte)) ++toRadio;
                    if (controller(last[2]) && byte == 0x94) ++fromRadio;
                }
                if (counting && byte == 0xFC && last[2] == 0xFC && last[1] != 0xFC) ++jammed;
                last[0] = last[1];
                last[1] = last[2];
                last[2] = byte;
            }
        }
    });
}

WireCounter::~WireCounter() {
    going = false;
    listener.join();
    if (fd >= 0) close(fd);
}
