#pragma once

#include <cstdint>

// The bytes that frame CI-V messages, and the addresses everyone knows.
namespace civ {
constexpr std::uint8_t preamble = 0xFE;
constexpr std::uint8_t endOfMessage = 0xFD;
constexpr std::uint8_t jammer = 0xFC;
constexpr std::uint8_t ok = 0xFB;
constexpr std::uint8_t ng = 0xFA;
constexpr std::uint8_t everyone = 0x00;
constexpr std::uint8_t controller = 0xE0;

// Controllers (computers, amplifiers, band decoders) sit at E0 and the addresses after it.
constexpr bool isControllerAddress(std::uint8_t address) { return address >= 0xE0 && address <= 0xEF; }

// The command codes the simulator and the decoder share by name.
namespace command {
constexpr std::uint8_t transceiveFrequency = 0x00;
constexpr std::uint8_t transceiveMode = 0x01;
constexpr std::uint8_t readFrequency = 0x03;
constexpr std::uint8_t readMode = 0x04;
constexpr std::uint8_t setFrequency = 0x05;
constexpr std::uint8_t setMode = 0x06;
constexpr std::uint8_t selectVfo = 0x07;
constexpr std::uint8_t split = 0x0F;
constexpr std::uint8_t level = 0x14;
constexpr std::uint8_t meter = 0x15;
constexpr std::uint8_t function = 0x16;
constexpr std::uint8_t power = 0x18;
constexpr std::uint8_t transceiverId = 0x19;
constexpr std::uint8_t transmit = 0x1C;
constexpr std::uint8_t vfoFrequency = 0x25;
constexpr std::uint8_t vfoMode = 0x26;
}  // namespace command
}  // namespace civ
