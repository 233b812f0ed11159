#include "HeldPort.h"

#include "Files.h"
#include "MonitorProcess.h"
#include "Shell.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

HeldPort::HeldPort(const std::string& path, const std::string& name)
    : folder(temporaryPath("holder-" + name)) {
    // sleep under the name: the kernel names a process after the file it ran.
    shell("rm -rf " + quoted(folder) + " && mkdir -p " + quoted(folder) + " && chmod 755 " + quoted(folder) +
          " && ln -s \"$(command -v sleep)\" " + quoted(folder + "/" + name));
    const std::string program = folder + "/" + name;
    holder = fork();
    if (holder != 0) return;
    const uid_t user = unprivilegedUser();
    if (getuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(121);
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (port < 0) _exit(122);
    // Nothing else of the test's: above all not the far end of the line.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != port) ::close(fd);
    }
    execl(program.c_str(), name.c_str(), "600", static_cast<char*>(nullptr));
    _exit(127);
}

HeldPort::~HeldPort() {
    if (holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    shell("rm -rf " + quoted(folder));
}

bool HeldPort::holding() const {
    // Up once its name is the one given, or gone when the open failed.
    const std::string comm = "/proc/" + std::to_string(holder) + "/exe";
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (waitpid(holder, &status, WNOHANG) == holder) return false;
        char target[4096];
        const ssize_t n = readlink(comm.c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).find("sleep") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
