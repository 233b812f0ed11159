/*
 * Scans every numbered /proc entry except our own, stats each of its open descriptors, and
 * collects the processes that have the port's device number open. For a pseudo-terminal slave it
 * first finds the pts number, so that a process also holding /dev/ptmx whose fdinfo names that
 * same index is skipped as the line's own maker. Folders that cannot be opened are passed over
 * silently, and an empty list also covers a path that is not a character device.
 */
#include "PortHolders.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The number of the pseudo-terminal whose slave is the device, or -1 for any other device.
long pseudoTerminalNumber(const std::string& devicePath) {
    // Resolves symlinks, so a link to a pts slave is still recognised; the name must then be
    // /dev/pts/ followed by digits only.
    char* real = realpath(devicePath.c_str(), nullptr);
    if (real == nullptr) return -1;
    const std::string path = real;
    std::free(real);
    const std::string prefix = "/dev/pts/";
    if (path.compare(0, prefix.size(), prefix) != 0) return -1;
    char* end = nullptr;
    const long number = std::strtol(path.c_str() + prefix.size(), &end, 10);
    return end != nullptr && *end == '\0' ? number : -1;
}

bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// The pseudo-terminal number of a master descriptor (the kernel says it in fdinfo), or -1.
long masterNumber(const std::string& processFolder, const std::string& fd) {
    std::ifstream info(processFolder + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(info, line)) {
        const std::string key = "tty-index:";
        // Only the first tty-index line counts; a descriptor without one, or an unreadable fdinfo,
        // gives -1.
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

}  // namespace

std::vector<PortHolder> portHolders(const std::string& devicePath) {
    std::vector<PortHolder> holders;
    struct stat device{};
    if (stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return holders;
    // /dev/tty, /dev/console and /dev/ptmx stand for another terminal in each process that
    // opens them: who has "them" open says nothing.
    if (major(device.st_rdev) == 5) return holders;
    const long pseudoTerminal = pseudoTerminalNumber(devicePath);
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* entry = readdir(proc)) {
        if (!isNumber(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        // Our own descriptor on the port would otherwise make us a holder of it.
        if (pid == self) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        DIR* fds = opendir((folder + "/fd").c_str());
        if (fds == nullptr) continue;  // another user's, or gone
        bool holdsPort = false, holdsFarEnd = false;
        while (const dirent* fd = readdir(fds)) {
            if (!isNumber(fd->d_name)) continue;
            struct stat opened{};
            if (stat((folder + "/fd/" + fd->d_name).c_str(), &opened) != 0 || !S_ISCHR(opened.st_mode)) continue;
            // Matched by device number, so any name the process used for the port counts.
            if (opened.st_rdev == device.st_rdev) {
                holdsPort = true;
            } else if (pseudoTerminal >= 0 && opened.st_rdev == makedev(5, 2) &&  // /dev/ptmx
                       masterNumber(folder, fd->d_name) == pseudoTerminal) {
                holdsFarEnd = true;
            }
        }
        closedir(fds);
        if (!holdsPort || holdsFarEnd) continue;
        std::ifstream comm(folder + "/comm");
        std::string name;
        // An unreadable comm leaves the name empty; the holder is still listed.
        std::getline(comm, name);
        holders.push_back({pid, name});
    }
    closedir(proc);
    return holders;
}

std::string describeHolders(const std::vector<PortHolder>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        // With three holders: nothing before the first, ", " before the second, " and " before the
        // third.
        if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
        text += "PID " + std::to_string(holders[i].pid) + " (" + holders[i].name + ")";
    }
    return text;
}
