#pragma once

#include <string>

// The port argument as a device path for this platform.
std::string portPath(const std::string& argument);

// The part of a port path that the title line shows.
std::string shownPortName(const std::string& path);
