#include "SerialPorts.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

// A tty with a device behind it is a port, except a built-in UART slot with no UART in it
// (serial core's type 0): every PC lists ttyS0 to ttyS31 whether or not they exist.
std::vector<std::string> serialPortsPresent() {
    std::vector<std::string> ports;
    const std::string classFolder = "/sys/class/tty/";
    DIR* folder = opendir(classFolder.c_str());
    if (!folder) return ports;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name[0] == '.') continue;
        struct stat driver{};
        if (stat((classFolder + name + "/device/driver").c_str(), &driver) != 0) continue;
        std::ifstream type(classFolder + name + "/type");
        int uartType = -1;
        if (type >> uartType && uartType == 0) continue;
        ports.push_back(name);
    }
    closedir(folder);
    std::sort(ports.begin(), ports.end());
    return ports;
}
