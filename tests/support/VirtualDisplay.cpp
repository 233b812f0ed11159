#include "VirtualDisplay.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

VirtualDisplay::VirtualDisplay(const std::string& xvfb) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    // Xvfb writes the number when it is ready, and the line end in a write of its own: the
    // pipe stays open until both have come.
    std::string number;
    char byte = 0;
    while (pid > 0 && number.size() < 16 && read(ready[0], &byte, 1) == 1 && byte != '\n') number += byte;
    close(ready[0]);
    if (byte == '\n' && !number.empty()) displayName = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
