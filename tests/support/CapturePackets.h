#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The packets of a pcapng capture of CI-V, read with civ/'s reader; and small captures made
// with vestrel-capture's own pcapng writer, at the times a test chooses.
struct CapturePacket {
    std::uint64_t nanoseconds;
    std::string bytes;
    std::string comment;
};

struct CaptureContents {
    std::vector<CapturePacket> packets;
    std::string error;  // empty when the whole file read well
    bool whole = true;  // false when it ends inside a block
};

CaptureContents readCapture(const std::string& path);

// One packet to write: its time in the capture's units, its bus bytes, a comment if any.
struct StampedPacket {
    std::uint64_t stamp;
    std::string bytes;
    std::string comment = {};
};

// A capture as vestrel-capture writes it, but of these packets, whose stamps count units of
// resolution (an if_tsresol byte: 9 for nanoseconds, 0x94 for 2^-20 s).
std::string captureFile(const std::vector<StampedPacket>& packets, std::uint8_t resolution = 9);

// One packet of a record of several ports, as vestrel-hub writes: its interface, its way
// through that port (1 into the hub, 2 out of it), its time in nanoseconds, its bytes.
struct PortPacket {
    std::uint32_t interface;
    std::uint32_t direction;
    std::uint64_t nanoseconds;
    std::string bytes;
    std::string comment = {};
};

// A record with an interface per port, named in order (the radio's port first).
std::string recordFile(const std::vector<std::string>& ports, const std::vector<PortPacket>& packets);
