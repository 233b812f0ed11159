#pragma once

#include "Decoder.h"
#include "PcapngReader.h"

#include <cstddef>
#include <deque>
#include <string>

// A pcapng capture (vestrel-capture's) as the decoder's input: each packet's bytes, at the
// capture's time of the packet's last byte, so every time the decoder shows is the bus's.
// A record of several ports (vestrel-hub's: the radio's port first, then one per program) is
// read as the radio's wire, each exchange once: what went out to the radio and what came in
// from it, echoes left out, each frame a program sent named after its port. The programs'
// own ports only tell who sent what; what reached no radio is not listed.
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
    void packetOn(std::uint32_t interface, civ::PcapngReader::Direction direction, std::uint64_t nanoseconds,
                  const std::uint8_t* data, std::size_t size, std::string_view comment) override;
    void lost(std::uint64_t nanoseconds, std::uint64_t packets) override;
    void decode(std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size, std::string_view comment,
                std::string_view port);
    // Who sent a frame out to the radio: the program whose frame of the same bytes came in
    // first and has not gone out yet.
    std::string senderOf(std::string_view frame);

    struct Waiting {
        std::string frame;
        std::uint32_t interface;
    };
    static constexpr std::size_t maxWaiting = 256;  // a hub holds 32 per program
    std::deque<Waiting> waiting;
    std::string lastToRadio;  // the radio's port echoes it back where it echoes
    std::string lastSent, lastSender;  // the last frame out to the radio, and whose it was

    Decoder& decoder;
    civ::PcapngReader reader{*this};
};
