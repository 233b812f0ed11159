#include "HostName.h"

#include <unistd.h>

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::string text(name);
    const auto dot = text.find('.');  // the host, not its domain
    return dot == std::string::npos ? text : text.substr(0, dot);
}
