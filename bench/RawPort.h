#pragma once

#include <string>

// A program's end of a port (a link of the simulator or the hub): opened for reading and
// writing as a serial line is, raw, so that every byte passes as it is. -1 if it cannot be.
int openRaw(const std::string& path);
