#include "Files.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

std::string temporaryPath(const std::string& name) {
    return "/tmp/vestrel-test-" + std::to_string(getpid()) + "-" + name;
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool waitFor(const std::string& path) {
    for (int i = 0; i < 400 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return exists(path);
}
