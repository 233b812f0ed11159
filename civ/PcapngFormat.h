#pragma once

#include <cstdint>

// The numbers of the pcapng format that the capture writes and the decoder reads: one place,
// so that writer and reader cannot disagree.
namespace civ::pcapng {

constexpr std::uint32_t sectionHeaderType = 0x0A0D0D0A;
constexpr std::uint32_t interfaceDescriptionType = 1;
constexpr std::uint32_t enhancedPacketType = 6;
constexpr std::uint32_t byteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t linkTypeUpperPdu = 252;  // exported PDU: the packet names its dissector

constexpr std::uint16_t optEnd = 0;
constexpr std::uint16_t optComment = 1;
constexpr std::uint16_t shbUserApplication = 4;
constexpr std::uint16_t ifName = 2;
constexpr std::uint16_t ifDescription = 3;
constexpr std::uint16_t ifSpeed = 8;
constexpr std::uint16_t ifTimestampResolution = 9;

constexpr std::uint16_t expPduEndOfOptions = 0;
constexpr std::uint16_t expPduProtocolName = 12;

}  // namespace civ::pcapng
