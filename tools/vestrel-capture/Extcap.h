#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Wireshark's extcap protocol: what this program tells Wireshark when it asks, so that every
// serial port appears in its list of interfaces. Pure text, for Wireshark to read.
namespace extcap {

// The interface whose port is given with --port.
constexpr const char* anyPort = "civ";

// The interface for a port: "civ-ttyUSB0"; the port back from an interface name, empty for
// anyPort.
std::string interfaceOf(const std::string& port);
std::string portOf(const std::string& interface);

std::string interfaces(const std::vector<std::string>& ports, const std::string& version);
std::string dlts();
std::string config();

// The rates offered in the options; the first common one is the default.
constexpr std::uint32_t defaultRate = 19200;

}  // namespace extcap
