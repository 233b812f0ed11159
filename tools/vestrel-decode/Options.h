#pragma once

#include "Addresses.h"
#include "MqttLink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the command line asks for, parsed once; runDecoder builds the inputs and the outputs
// from it.
struct Options {
    std::vector<std::string> files;  // "-" for standard input
    bool binary = false;
    bool stamped = false;  // --time
    bool summed = false;   // --summary
    civ::AddressNames names;

    bool json = false;
    std::string htmlFile;
    std::string served;  // --serve [ADDRESS:]PORT, checked
    // --mqtt: the URL and what goes with it; the password is read when the run starts.
    MqttSettings mqtt;
    std::string mqttPasswordFile;
    std::string n1mm;            // [HOST:]PORT
    std::vector<std::pair<std::uint8_t, int>> radioNumbers;
    std::string station;  // empty: the host name
};

// A station's name becomes a level of its topics: no wildcard, no separator, nothing a
// subscriber could take for another station's.
bool validStationName(const std::string& name);

// Runs the decoder over the inputs into every output asked for, and returns the exit status.
int runDecoder(Options options);
