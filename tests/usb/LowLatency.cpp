// low-latency DEVICE on|off: asks a serial driver for low latency (ASYNC_LOW_LATENCY through
// TIOCSSERIAL, which ftdi_sio turns into a 1 ms latency timer) or takes it back, and prints
// whether the flag is set afterwards. The driver keeps the flag after the port is closed, so
// the next program to open it runs with it. For the tests in the virtual machine.

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 3 || (std::strcmp(argv[2], "on") != 0 && std::strcmp(argv[2], "off") != 0)) {
        std::fprintf(stderr, "usage: low-latency DEVICE on|off\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    serial_struct settings{};
    if (fd < 0 || ioctl(fd, TIOCGSERIAL, &settings) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (std::strcmp(argv[2], "on") == 0) {
        settings.flags |= ASYNC_LOW_LATENCY;
    } else {
        settings.flags &= ~ASYNC_LOW_LATENCY;
    }
    if (ioctl(fd, TIOCSSERIAL, &settings) != 0 || ioctl(fd, TIOCGSERIAL, &settings) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("low latency %s\n", (settings.flags & ASYNC_LOW_LATENCY) != 0 ? "on" : "off");
    close(fd);
    return 0;
}
