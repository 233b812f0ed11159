#include "SerialPorts.h"

#include <windows.h>

// Every COM port that the system knows a device for.
std::vector<std::string> serialPortsPresent() {
    std::vector<std::string> ports;
    char target[512];
    for (int number = 1; number <= 256; ++number) {
        const std::string name = "COM" + std::to_string(number);
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) ports.push_back(name);
    }
    return ports;
}
