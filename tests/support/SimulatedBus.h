#pragma once

#include <string>
#include <vector>

#include "Files.h"

// Helpers for tests that put vestrel-sim, vestrel and vestrel-decode together.

// What vestrel lists (title lines and the line end at quitting left out) from vestrel-sim
// run with the given options, until the simulator ends.
std::string listingFrom(const std::string& simulator, const std::vector<std::string>& options);
