#pragma once

#include "PcapngFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// pcapng blocks, built in memory in the machine's byte order (the section header's byte-order
// mark tells readers which). Pure: the caller writes each block where it wants.
namespace pcapng {

// Wireshark's exported PDU: tags that name the dissector, then the bytes it dissects. The
// standard home of a protocol that has no link type of its own.
using civ::pcapng::linkTypeUpperPdu;
constexpr const char* dissectorName = "civ";

// The section header: the program that wrote the file, with its version.
std::string sectionHeader(std::string_view application);

// One interface: the port, a description with its rate, times in nanoseconds.
std::string interfaceDescription(std::string_view name, std::string_view description,
                                 std::uint64_t bitsPerSecond);

// Which way a packet went through its interface's port (the packet's flags), where a record
// has ports that both read and write (vestrel-hub's).
enum class Direction : std::uint32_t { Unknown = 0, Inbound = 1, Outbound = 2 };
constexpr std::uint16_t epbFlags = 2;

// One packet of an interface (the first unless told): the bus bytes behind the exported-PDU
// tags, stamped in nanoseconds since 1970; a comment when it is not empty; the way it went
// when known.
void appendPacket(std::string& out, std::uint64_t nanoseconds, const std::uint8_t* data,
                  std::size_t size, std::string_view comment, std::uint32_t interfaceId = 0,
                  Direction direction = Direction::Unknown);

// The interface's statistics at a time: how many packets were dropped since the start.
std::string interfaceStatistics(std::uint64_t nanoseconds, std::uint64_t dropped);

// How many packets (enhanced packet blocks) whole blocks hold.
std::size_t packetsIn(std::string_view blocks);

// How many bytes at the front of blocks (whole blocks, as the functions above make them)
// are whole blocks and at most most bytes: the first block alone if it is longer.
std::size_t wholeBlocks(std::string_view blocks, std::size_t most);
// How many bytes at the front of the start of some blocks are whole blocks: of a write cut
// short, what can stay.
std::size_t wholeBlocksIn(std::string_view start);

}  // namespace pcapng
