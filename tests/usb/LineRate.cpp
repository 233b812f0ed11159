// line-rate DEVICE: prints the rate that a serial port's driver reports, read back the way
// vestrel reads it, for the tests that run inside the virtual machine.

#include "LineRate.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: line-rate DEVICE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    std::uint32_t rate = 0;
    if (fd < 0 || !readLineRate(fd, rate)) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(rate));
    close(fd);
    return 0;
}
