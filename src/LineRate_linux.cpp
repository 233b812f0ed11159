/*
 * Sets and reads rates through the termios2 ioctls, which carry a plain number instead of a speed
 * code.
 */
#include "LineRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool setArbitraryLineRate(int fd, std::uint32_t rate) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));  // input rate follows the output rate
    // BOTHER makes the driver take c_ispeed and c_ospeed as given.
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

bool readLineRate(int fd, std::uint32_t& rate) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    rate = settings.c_ospeed;
    return true;
}
