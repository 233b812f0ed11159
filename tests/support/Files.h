#pragma once

#include <string>

// A path in /tmp that is this test process's own.
std::string temporaryPath(const std::string& name);
// Is there anything at path (a dangling link too)?
bool exists(const std::string& path);
// Waits up to 2 s for path to appear.
bool waitFor(const std::string& path);
