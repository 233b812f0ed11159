#pragma once

#include <cstdint>
#include <string_view>

// The numbers of the pcapng format that the capture writes and the decoder reads: one place,
// so that writer and reader cannot disagree.
namespace civ::pcapng {

constexpr std::uint32_t sectionHeaderType = 0x0A0D0D0A;
constexpr std::uint32_t interfaceDescriptionType = 1;
constexpr std::uint32_t enhancedPacketType = 6;
constexpr std::uint32_t interfaceStatisticsType = 5;
constexpr std::uint32_t byteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t linkTypeUpperPdu = 252;  // exported PDU: the packet names its dissector

constexpr std::uint16_t optEnd = 0;
constexpr std::uint16_t optComment = 1;
constexpr std::uint16_t shbUserApplication = 4;
constexpr std::uint16_t ifName = 2;
constexpr std::uint16_t ifDescription = 3;
constexpr std::uint16_t ifSpeed = 8;
constexpr std::uint16_t ifTimestampResolution = 9;
// A packet's flags: its low two bits the way it went through its port (1 in, 2 out).
constexpr std::uint16_t epbFlags = 2;
// Packets the capture dropped since it started, because its reader took nothing for so long
// that the backlog kept in memory was full.
constexpr std::uint16_t isbIfDrop = 5;

// How the comment of a packet cut from a longer run (of noise, of the jammer, of preambles)
// ends: the run goes on in the next packet, without a pause between them.
constexpr std::string_view continuedComment = "continued in the next packet";

constexpr std::uint16_t expPduEndOfOptions = 0;
constexpr std::uint16_t expPduProtocolName = 12;

}  // namespace civ::pcapng
