#pragma once

#include "CaptureFile.h"
#include "Pcapng.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The hub's record: pcapng as vestrel-capture writes it, with one interface per port (the
// radio's first, then each program's, named after it) and each packet's direction. Packets
// gather during a round of the hub's loop and go out together, in whole blocks. A record
// that cannot be written (a full disk, a reader that left) ends at its last whole packet
// with a message, and the hub goes on routing: the programs need the radio more than the
// record.
class Record {
public:
    struct Interface {
        std::string name;
        std::string description;
        std::uint32_t baudRate;
    };

    // No path: no record. Throws CaptureFileError when the file cannot be made.
    Record(const std::string& path, const std::string& application, const std::vector<Interface>& interfaces);

    void packet(std::uint32_t interface, pcapng::Direction direction, std::string_view bytes,
                std::string_view comment);
    // What gathered goes out; an empty text, or why the record has ended.
    std::string flush();
    bool on() const { return file != nullptr; }
    std::string name() const { return file ? file->name() : shownName; }

private:
    std::unique_ptr<CaptureFile> file;
    std::string shownName;
    std::string waiting;
};
