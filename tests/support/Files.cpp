#include "Files.h"

#include <chrono>
#include <fstream>
#include <sstream>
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
    for (int i = 0; i < 2000 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return exists(path);
}

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string writeFile(const std::string& name, const std::string& contents) {
    const std::string path = temporaryPath(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) all.push_back(line);
    return all;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }
