#include "PortPath.h"

#include <algorithm>
#include <cctype>

// A path is used as it stands; a number N names the N-th COM port, which Linux calls
// /dev/ttyS<N-1>; any other name is looked up in /dev.
std::string portPath(const std::string& argument) {
    if (argument.find('/') != std::string::npos) return argument;
    const bool isNumber = !argument.empty() && argument.size() < 10 &&
                          std::all_of(argument.begin(), argument.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
    if (isNumber) {
        const unsigned long comNumber = std::stoul(argument);
        if (comNumber >= 1) return "/dev/ttyS" + std::to_string(comNumber - 1);
    }
    return "/dev/" + argument;
}

std::string shownPortName(const std::string& path) { return path; }
