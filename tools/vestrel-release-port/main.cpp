// vestrel-release-port NAME: the station's privileged step before each start. A capture that
// was killed (SIGKILL) could not take the kernel's exclusive mode off its port; a
// pseudo-terminal keeps the mode for as long as its far end is open (socat, ser2net, a hub),
// and then only a program with the rights to lift it can ever open the port again. This
// lifts it, and only when no process has the port open: a mode that a running program holds
// is that program's. It does nothing else, and says what it did.

#include "PortHolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* program = "vestrel-release-port";
constexpr int settingsWrong = 78;  // as the wrapper's: starting again does not mend it

// A device name in /dev, as the wrapper takes it: no path, nothing that passes for an option.
bool deviceName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name[0] == '-') return false;
    for (char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::strchr("._:+-", c) != nullptr;
        if (!allowed) return false;
    }
    return true;
}

// A real serial port loses the mode with its last close; only a pseudo-terminal keeps it.
bool pseudoTerminal(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    const bool pts = std::strncmp(real, "/dev/pts/", 9) == 0;
    std::free(real);
    return pts;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 || !deviceName(argv[1])) {
        std::cerr << program << ": wants the port's device name in /dev (ttyUSB0)\n";
        return settingsWrong;
    }
    const std::string path = std::string("/dev/") + argv[1];
    struct stat device{};
    // A port that is not there yet, or not a pseudo-terminal: nothing to do (the wrapper
    // waits for a port that is missing). A real port is not even opened, which would move
    // its modem lines.
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode) || !pseudoTerminal(path)) return 0;

    const std::vector<PortHolder> holders = portHolders(path);
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0) {
        std::cerr << program << ": cannot look at " << path << ": " << std::strerror(errno) << "\n";
        return 0;
    }
    int exclusive = 0;
    if (ioctl(port, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        if (!holders.empty()) {
            std::cerr << program << ": " << path << " is in use by " << describeHolders(holders)
                      << ", which keeps others out: left as it is\n";
        } else if (ioctl(port, TIOCNXCL) == 0) {
            std::cerr << program << ": took off the exclusive mode that a program killed before it could left on "
                      << path << "\n";
        } else {
            std::cerr << program << ": cannot take the exclusive mode off " << path << ": " << std::strerror(errno)
                      << "\n";
        }
    }
    ::close(port);
    return 0;
}
