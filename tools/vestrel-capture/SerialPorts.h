#pragma once

#include <string>
#include <vector>

// The serial ports present on this machine, by the names vestrel takes (ttyUSB0, COM3).
std::vector<std::string> serialPortsPresent();
