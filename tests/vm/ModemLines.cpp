// modem-lines DEVICE: prints the state of a serial port's DTR and RTS lines, for the tests
// that run inside the virtual machine.

#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modem-lines DEVICE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int lines = 0;
    if (fd < 0 || ioctl(fd, TIOCMGET, &lines) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("DTR=%d RTS=%d\n", (lines & TIOCM_DTR) != 0, (lines & TIOCM_RTS) != 0);
    close(fd);
    return 0;
}
