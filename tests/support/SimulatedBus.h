#pragma once

#include <string>
#include <vector>

// Helpers for tests that put vestrel-sim, vestrel and vestrel-decode together.

// A path in /tmp that is this test process's own.
std::string temporaryPath(const std::string& name);
bool exists(const std::string& path);
// Waits up to 2 s for path to appear.
bool waitFor(const std::string& path);

// What vestrel lists (title lines and the line end at quitting left out) from vestrel-sim
// run with the given options, until the simulator ends.
std::string listingFrom(const std::string& simulator, const std::vector<std::string>& options);
