
#include "NullModem.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

void makeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return;
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
}

// Bytes from one master to the other's; what does not fit yet waits in pending.
void carry(int from, int to, std::string& pending) {
    char chunk[4096];
    const ssize_t count = ::read(from, chunk, sizeof chunk);
    if (count > 0) pending.append(chunk, static_cast<std::size_t>(count));
    while (!pending.empty()) {
        const ssize_t written = ::write(to, pending.data(), pending.size());
        if (written <= 0) return;
        pending.erase(0, static_cast<std::size_t>(written));
    }
}

}  // namespace

NullModem::NullModem() {
    for (int fd : {one.slave(), other.slave()}) makeRaw(fd);
    for (int fd : {one.master(), other.master()})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    relaying = std::thread([this] { relay(); });
}

NullModem::~NullModem() {
    going = false;
    relaying.join();
}

void NullModem::relay() {
    std::string toOther, toOne;
    while (going) {
        pollfd watched[2] = {
            {one.master(), static_cast<short>(POLLIN | (toOther.empty() ? 0 : POLLOUT)), 0},
            {other.master(), static_cast<short>(POLLIN | (toOne.empty() ? 0 : POLLOUT)), 0}};
        // Hang-ups (a program closing its side) are no end: the slave stays open here.
        if (poll(watched, 2, 20) <= 0) continue;
        if (watched[0].revents & (POLLIN | POLLOUT) || !toOther.empty())
            carry(one.master(), other.master(), toOther);
        if (watched[1].revents & (POLLIN | POLLOUT) || !toOne.empty())
            carry(other.master(), one.master(), toOne);
    }
}
