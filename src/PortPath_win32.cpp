#include "PortPath.h"

// The Win32 device namespace reaches every COM port, COM10 and above included.
std::string portPath(const std::string& argument) { return "\\\\.\\COM" + argument; }

// Without the "\\.\" prefix: COM6.
std::string shownPortName(const std::string& path) { return path.substr(4); }
