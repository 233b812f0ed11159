#pragma once

#include <stdexcept>
#include <string>

// A listing to play back, read whole before anything is sent: its bytes, Vestrel's own
// title lines left out.
class ReplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ReplayError, naming the file and, for a bad token, its line and column.
std::string readReplayListing(const std::string& path);
