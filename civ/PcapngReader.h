#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads a pcapng capture of CI-V, in pieces of any size, as vestrel-capture writes it: each
// packet an exported PDU for the "civ" dissector holding the bytes of one bus event, stamped
// with the time of its last byte. Either byte order, any time resolution Wireshark reads
// (if_tsresol of 10^-N or 2^-N seconds), each time exact to the nanosecond below.
namespace civ {

class PcapngReader {
public:
    // Which way a packet went through its interface's port, from its flags.
    enum class Direction { Unknown, Inbound, Outbound };

    class Sink {
    public:
        // The bus bytes of one packet, its time in nanoseconds since 1970 (below 2^63), its
        // comment.
        virtual void packet(std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size,
                            std::string_view comment) = 0;
        // The capture dropped packets before this time, because its reader took nothing for
        // too long.
        // The same packet, with the interface it came through (a record of several ports, as
        // vestrel-hub writes) and its direction; by default the packet alone.
        virtual void packetOn(std::uint32_t interface, Direction direction, std::uint64_t nanoseconds,
                              const std::uint8_t* data, std::size_t size, std::string_view comment) {
            (void)interface;
            (void)direction;
            packet(nanoseconds, data, size, comment);
        }
        virtual void lost(std::uint64_t nanoseconds, std::uint64_t packets) {
            (void)nanoseconds;
            (void)packets;
        }

    protected:
        ~Sink() = default;
    };

    // Does the input start as pcapng does (a section header block)?
    static bool recognises(const std::uint8_t* data, std::size_t size);

    explicit PcapngReader(Sink& sink) : sink(sink) {}

    void feed(const std::uint8_t* data, std::size_t size);
    // The end of the input; false when it ended inside a block.
    bool finish() const { return pending.empty(); }

    // The interfaces of the section read so far, and each one's name (empty when it has none).
    std::size_t interfaceCount() const { return interfaces.size(); }
    const std::string& interfaceName(std::size_t interface) const { return interfaces[interface].name; }

    // Empty while all is well; once set, the rest of the input is ignored.
    const std::string& error() const { return failure; }

private:
    bool readHead(const std::uint8_t* head);  // the first headSize bytes of a block
    void block(const std::uint8_t* data, std::size_t size);
    void sectionHeader(const std::uint8_t* data, std::size_t size);
    void interfaceDescription(const std::uint8_t* data, std::size_t size);
    void enhancedPacket(const std::uint8_t* data, std::size_t size);
    void interfaceStatistics(const std::uint8_t* data, std::size_t size);
    std::uint16_t get16(const std::uint8_t* data) const;
    std::uint32_t get32(const std::uint8_t* data) const;
    void fail(std::string text);

    static constexpr std::size_t headSize = 12;
    static constexpr std::size_t maxBlock = 1 << 20;  // a CI-V event is far smaller

    Sink& sink;
    std::string pending;  // the part of a block read so far
    std::size_t blockLength = 0;  // of the block in pending, once its head is in
    bool swapped = false;
    bool inSection = false;
    struct Interface {
        std::string name;
        std::uint64_t unitsPerSecond = 1'000'000;  // pcapng's default: microseconds
        std::uint64_t droppedSoFar = 0;  // as the capture counts them
    };
    static constexpr std::size_t maxInterfaces = 1024;  // a port each: far more than a station has
    std::vector<Interface> interfaces;
    std::string failure;
};

}  // namespace civ
