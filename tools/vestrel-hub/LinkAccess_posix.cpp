#include "LinkAccess.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

std::string shareLikeRadioPort(const std::string& terminalPath, const std::string& radioPath) {
    struct stat radio {};
    if (::stat(radioPath.c_str(), &radio) != 0) return std::strerror(errno);
    if (::chown(terminalPath.c_str(), static_cast<uid_t>(-1), radio.st_gid) != 0) {
        const int error = errno;
        const group* named = ::getgrgid(radio.st_gid);
        const std::string group = named ? named->gr_name : std::to_string(radio.st_gid);
        if (error == EPERM) return "the hub is not in the radio's port's group " + group;
        return std::strerror(error);
    }
    const mode_t groupAccess = radio.st_mode & (S_IRGRP | S_IWGRP);
    if (::chmod(terminalPath.c_str(), S_IRUSR | S_IWUSR | groupAccess) != 0) return std::strerror(errno);
    return {};
}
