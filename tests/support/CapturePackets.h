#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The packets of a pcapng capture of CI-V, read with civ/'s reader.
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
