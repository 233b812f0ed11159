#include "SimulatedLine.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <termios.h>
#include <unistd.h>

extern volatile std::sig_atomic_t stopRequested;

namespace {
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

SimulatedLine::SimulatedLine(const std::string& linkPath) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("pseudo-terminal");
    slavePath = ptsname(master);

    // Raw from the start: a reader that has opened the line but not yet set its modes must
    // not see a CR turned into a LF, nor have bytes echoed back onto the bus.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail(slavePath);
    termios modes{};
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);
    ::close(slave);

    if (!linkPath.empty()) {
        if (symlink(slavePath.c_str(), linkPath.c_str()) != 0) fail("link " + linkPath);
        link = linkPath;
    }
}

SimulatedLine::~SimulatedLine() {
    if (!link.empty()) unlink(link.c_str());
    ::close(master);
}

// With no program holding the slave side open, the master side reports hang-up.
bool SimulatedLine::readerPresent() const {
    pollfd line{master, 0, 0};
    return poll(&line, 1, 0) == 0 || (line.revents & POLLHUP) == 0;
}

bool SimulatedLine::waitForReader() {
    // Hang-up is reported at once, for as long as it lasts: look again every 20 ms.
    while (!readerPresent()) {
        if (stopRequested) return false;
        usleep(20000);
    }
    return !stopRequested;
}

bool SimulatedLine::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stopRequested || !readerPresent()) return false;
        const ssize_t n = ::write(master, bytes.data() + sent, bytes.size() - sent);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
