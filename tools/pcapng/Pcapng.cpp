/*
 * Builds pcapng blocks as byte strings in the machine's byte order. Block writes a zero length
 * placeholder, the caller appends the body and options, and finish patches both copies of the
 * total length. appendPacket instead computes the whole size first and fills a zeroed region in
 * place. packetsIn, wholeBlocks and wholeBlocksIn walk blocks by the length at offset 4 to count
 * packets or find block boundaries.
 */
#include "Pcapng.h"

#include <cstring>

namespace pcapng {

namespace {

using namespace civ::pcapng;

template <class T>
void put(std::string& out, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

// Pads to a multiple of 4 from the start of out, which is right only because every block here
// starts its own string at offset 0.
void pad(std::string& out) { out.append((4 - out.size() % 4) % 4, '\0'); }

void putOption(std::string& out, std::uint16_t code, std::string_view value) {
    put(out, code);
    // The length is the unpadded value length, and the padding follows it.
    put(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
    pad(out);
}

// Type, total length before and after the body: the length is known once the body is.
class Block {
public:
    explicit Block(std::string& out, std::uint32_t type) : out(out), start(out.size()) {
        put(out, type);
        put(out, std::uint32_t{0});
    }
    void finish() {
        put(out, optEnd);
        put(out, std::uint16_t{0});
        finishWithoutOptions();
    }
    void finishWithoutOptions() {
        // The +4 counts the trailing length that is about to be written. Example: a section header
        // with a 3-byte application is 8 + 16 + 8 + 4 + 4 = 40.
        const auto length = static_cast<std::uint32_t>(out.size() - start + 4);
        put(out, length);
        // This overwrites the zero placeholder that the constructor put after the type.
        std::memcpy(&out[start + 4], &length, sizeof length);
    }

private:
    std::string& out;
    std::size_t start;
};

}  // namespace

std::string sectionHeader(std::string_view application) {
    std::string out;
    Block block(out, sectionHeaderType);
    put(out, byteOrderMagic);
    put(out, std::uint16_t{1});  // version 1.0
    put(out, std::uint16_t{0});
    put(out, std::int64_t{-1});  // the length of the section is not known while it grows
    putOption(out, shbUserApplication, application);
    block.finish();
    return out;
}

std::string interfaceDescription(std::string_view name, std::string_view description,
                                 std::uint64_t bitsPerSecond) {
    std::string out;
    Block block(out, interfaceDescriptionType);
    put(out, linkTypeUpperPdu);
    put(out, std::uint16_t{0});
    put(out, std::uint32_t{0});  // no snapshot length: every packet whole
    putOption(out, ifName, name);
    putOption(out, ifDescription, description);
    std::string speed;
    // The 64-bit rate becomes the 8-byte option value.
    put(speed, bitsPerSecond);
    putOption(out, ifSpeed, speed);
    putOption(out, ifTimestampResolution, std::string_view("\x09", 1));  // 10^-9 s
    block.finish();
    return out;
}

void appendPacket(std::string& out, std::uint64_t nanoseconds, const std::uint8_t* data,
                  std::size_t size, std::string_view comment, std::uint32_t interfaceId,
                  Direction direction) {
    // The dissector's name, NUL-padded to four bytes, its length counting the padding.
    const std::size_t nameLength = std::strlen(dissectorName);
    // Rounds up past at least one NUL: "civ" (3) takes 4 bytes, and a 4-letter name would take 8.
    const std::size_t nameSize = (nameLength + 4) & ~std::size_t{3};
    // captured counts the name tag header, the padded name, the end tag, and the payload.
    const std::size_t captured = 4 + nameSize + 4 + size;
    const auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    const bool flags = direction != Direction::Unknown;
    const std::size_t commentOption = comment.empty() ? 0 : 4 + padded(comment.size());
    const std::size_t flagsOption = flags ? 8 : 0;
    const std::size_t options = commentOption + flagsOption > 0 ? commentOption + flagsOption + 4 : 0;
    // 28 is the fixed head: type, length, interface, two timestamp halves, and two lengths.
    // Example: 10 payload bytes with no options gives captured 22, padded 24, and length 28 + 24 +
    // 4 = 56.
    const std::size_t length = 28 + padded(captured) + options + 4;

    // Sized once and filled in place: a packet is made for every frame on the bus.
    const std::size_t start = out.size();
    // resize fills with zeros, so every padding byte skipped later with at += is already zero.
    out.resize(start + length, '\0');
    char* at = &out[start];
    const auto put32 = [&at](std::uint32_t value) {
        std::memcpy(at, &value, sizeof value);
        at += sizeof value;
    };
    const auto put16 = [&at](std::uint16_t value) {
        std::memcpy(at, &value, sizeof value);
        at += sizeof value;
    };
    // Exported-PDU tags are in network byte order, whatever the file's order.
    const auto putBigEndian = [&at](std::uint16_t value) {
        *at++ = static_cast<char>(value >> 8);
        *at++ = static_cast<char>(value & 0xFF);
    };
    put32(enhancedPacketType);
    put32(static_cast<std::uint32_t>(length));
    put32(interfaceId);
    // The 64-bit nanosecond timestamp is stored as its high 32 bits, then its low 32 bits.
    put32(static_cast<std::uint32_t>(nanoseconds >> 32));
    put32(static_cast<std::uint32_t>(nanoseconds));
    put32(static_cast<std::uint32_t>(captured));
    put32(static_cast<std::uint32_t>(captured));
    putBigEndian(expPduProtocolName);
    putBigEndian(static_cast<std::uint16_t>(nameSize));
    std::memcpy(at, dissectorName, nameLength);
    at += nameSize;
    putBigEndian(expPduEndOfOptions);
    putBigEndian(0);
    if (size > 0) std::memcpy(at, data, size);
    at += padded(size);
    if (!comment.empty()) {
        put16(optComment);
        put16(static_cast<std::uint16_t>(comment.size()));
        std::memcpy(at, comment.data(), comment.size());
        at += padded(comment.size());
    }
    if (flags) {
        put16(epbFlags);
        put16(4);
        put32(static_cast<std::uint32_t>(direction));
    }
    // The end-of-options marker is written only when at least one option was, which matches how
    // options was computed.
    if (options > 0) {
        put16(optEnd);
        put16(0);
    }
    put32(static_cast<std::uint32_t>(length));
}

std::string interfaceStatistics(std::uint64_t nanoseconds, std::uint64_t dropped) {
    // The 20 bytes of head are type, length, interface, and the two timestamp halves; the 8
    // counted as ifdrop are its 4-byte option header followed by its 8-byte value minus the 4
    // already in the head's...
    constexpr std::size_t length = 20 + 4 + 8 + 4 + 4;  // head, ifdrop, end of options, length
    std::string out(length, '\0');
    char* at = &out[0];
    const auto put = [&at](auto value) {
        std::memcpy(at, &value, sizeof value);
        at += sizeof value;
    };
    put(interfaceStatisticsType);
    put(static_cast<std::uint32_t>(length));
    put(std::uint32_t{0});  // the one interface
    put(static_cast<std::uint32_t>(nanoseconds >> 32));
    put(static_cast<std::uint32_t>(nanoseconds));
    put(isbIfDrop);
    put(std::uint16_t{8});
    put(dropped);
    put(optEnd);
    put(std::uint16_t{0});
    put(static_cast<std::uint32_t>(length));
    return out;
}

std::size_t packetsIn(std::string_view blocks) {
    std::size_t packets = 0;
    while (blocks.size() >= 8) {
        std::uint32_t type = 0, length = 0;
        std::memcpy(&type, blocks.data(), 4);
        std::memcpy(&length, blocks.data() + 4, 4);
        // A length under 12 or past the remaining bytes stops the walk, so a truncated or foreign
        // tail is not counted.
        if (length < 12 || length > blocks.size()) break;
        if (type == enhancedPacketType) ++packets;
        blocks.remove_prefix(length);
    }
    return packets;
}

namespace {

// The length of the first block of bytes if all of it is there, else 0.
std::size_t firstBlock(std::string_view bytes) {
    if (bytes.size() < 8) return 0;
    std::uint32_t length;
    std::memcpy(&length, bytes.data() + 4, sizeof length);
    // A length under 8 counts as not whole, so a zero length can never stall the callers' loops.
    return length >= 8 && length <= bytes.size() ? length : 0;
}

}  // namespace

std::size_t wholeBlocks(std::string_view blocks, std::size_t most) {
    std::size_t size = 0;
    for (std::size_t next; (next = firstBlock(blocks.substr(size))) > 0; size += next) {
        // The first block is always taken even when it is longer than most. Example: blocks of 100
        // and 60 bytes with most 150 give 100.
        if (size > 0 && size + next > most) break;
    }
    return size > 0 ? size : blocks.size();  // not blocks of ours: all at once
}

std::size_t wholeBlocksIn(std::string_view start) {
    std::size_t size = 0;
    for (std::size_t next; (next = firstBlock(start.substr(size))) > 0;) size += next;
    return size;
}

}  // namespace pcapng
