#pragma once

#include "Decoder.h"
#include "PcapngReader.h"

#include <cstddef>
#include <string>

// A pcapng capture (vestrel-capture's) as the decoder's input: each packet's bytes, at the
// capture's time of the packet's last byte, so every time the decoder shows is the bus's.
class CaptureInput : private civ::PcapngReader::Sink {
public:
    explicit CaptureInput(Decoder& decoder) : decoder(decoder) {}

    // Does the input begin as a pcapng file does? Needs the first four bytes.
    static bool recognises(const std::string& head);
    static constexpr std::size_t headSize = 4;

    void feed(const char* data, std::size_t size);
    // Empty while the capture reads well; else why it cannot be read on.
    std::string error() const;
    // The end of the input: what the capture says if it ends inside a block.
    std::string endError() const;

private:
    void packet(std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size,
                std::string_view comment) override;
    void lost(std::uint64_t nanoseconds, std::uint64_t packets) override;

    Decoder& decoder;
    civ::PcapngReader reader{*this};
};
