#pragma once

#include "Addresses.h"
#include "StationLink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What --n1mm and its options say.
struct RadioInfoSettings {
    std::string host = "127.0.0.1";  // a broadcast address only when the user names one
    std::uint16_t port = 12060;
    std::string station;             // StationName
    std::vector<std::pair<std::uint8_t, int>> radioNumbers;  // --n1mm-radio HEX=N
};

// N1MM+'s RadioInfo over UDP, one datagram per radio on every change and at least every 10 s,
// as loggers, antenna selectors and band decoders take it. Throws StationError for an
// address that cannot be used.
std::unique_ptr<StationLink> makeRadioInfoLink(const RadioInfoSettings& settings, const civ::AddressNames& names);
