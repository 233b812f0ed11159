#include "KernelTermios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::uint32_t kernelOutputRate(int fd) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}
