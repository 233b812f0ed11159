/*
 * Parses pcapng capture bytes handed over in pieces of any size. feed gathers each block, whether
 * it sits in one piece or spans several; readHead checks the block's first twelve bytes, and block
 * checks the trailing length and dispatches by type. A section header sets the byte order and
 * clears the interfaces, and each interface description adds one with its time units and name.
 * Each enhanced packet whose exported PDU names the "civ" dissector goes to the sink with a
 * nanosecond time, and growing drop counts go to the sink as lost. The first failure is kept and
 * stops all further reading.
 */
#include "PcapngReader.h"

#include "PcapngFormat.h"

#include <cstring>

namespace civ {

namespace {

using namespace pcapng;

// Read in host order, the byte-order magic equals this when the section was written in the other
// byte order; readHead then sets swapped.
constexpr std::uint32_t byteOrderSwapped = 0x4D3C2B1A;  // the magic as the other byte order has it

// Four bytes in host order; memcpy lets data sit at any alignment.
std::uint32_t native32(const std::uint8_t* data) {
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Exported PDU tags are big-endian whatever the section's byte order, so they do not go through
// get16.
std::uint16_t bigEndian16(const std::uint8_t* data) {
    return static_cast<std::uint16_t>(data[0] << 8 | data[1]);
}

// Rounds a length up to the next multiple of four, as pcapng pads options and packet data: 5 gives
// 8, 8 stays 8.
std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// Nanoseconds in a second.
constexpr std::uint64_t billion = 1'000'000'000;

// Time units per second of an if_tsresol byte, as Wireshark takes them: 10^-N s, or 2^-N s
// with the top bit set. An exponent too large for 64 bits means the finest units there are.
std::uint64_t unitsPerSecondOf(std::uint8_t resolution) {
    // The low seven bits are the exponent and the top bit picks base 2 over base 10. 10^19 still
    // fits in 64 bits and 10^20 does not; 2^63 fits and 2^64 does not. For example, 6 gives
    // 1,000,000 units (microseconds) and 0x89 gives 2^9 = 512.
    const unsigned exponent = resolution & 0x7F;
    const bool binary = resolution & 0x80;
    if (binary ? exponent > 63 : exponent > 19) return UINT64_MAX;
    std::uint64_t units = 1;
    for (unsigned i = 0; i < exponent; ++i) units *= binary ? 2 : 10;
    return units;
}

// rest units of a second (fewer than a second's) in whole nanoseconds, rounded down, for
// any number of units: one decimal digit at a time, each found by adding rest ten times
// over modulo units, so that nothing overflows 64 bits.
std::uint64_t nanosecondsOf(std::uint64_t rest, std::uint64_t units) {
    // Units that divide a billion scale exactly: with microseconds, a rest of 250 gives 250 × 1000
    // = 250,000 ns.
    if (units <= billion && billion % units == 0) return rest * (billion / units);
    // When rest × billion fits in 64 bits, one division rounds down exactly: units 512 and rest
    // 256 give 256e9 / 512 = 500,000,000 ns.
    if (rest <= UINT64_MAX / billion) return rest * billion / units;
    // Otherwise this is long division over nine decimal digits. rest stays below units throughout,
    // so each digit is floor(10 × rest / units), from 0 to 9, and the leftover becomes the next
    // rest.
    std::uint64_t nanoseconds = 0;
    for (int digit = 0; digit < 9; ++digit) {
        std::uint64_t tenfold = 0;  // 10 * rest, less the units it holds
        unsigned value = 0;
        for (int i = 0; i < 10; ++i) {
            // This tests tenfold + rest >= units without forming the sum. When it holds, one more
            // whole unit comes out, counted in value, and tenfold keeps the remainder. Example:
            // units 10^19 and rest 5×10^18 give the digit 5 with nothing left, then eight zeros,
            // which is 500,000,000 ns.
            if (tenfold >= units - rest) {
                tenfold -= units - rest;
                ++value;
            } else {
                tenfold += rest;
            }
        }
        nanoseconds = nanoseconds * 10 + value;
        rest = tenfold;
    }
    return nanoseconds;
}

}  // namespace

// The section header type 0x0A0D0D0A reads the same in either byte order, so host order suffices
// before any byte-order mark is known.
bool PcapngReader::recognises(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && native32(data) == sectionHeaderType;
}

// Reads a value in the current section's byte order: the two bytes trade places when its section
// header set swapped.
std::uint16_t PcapngReader::get16(const std::uint8_t* data) const {
    std::uint16_t value;
    std::memcpy(&value, data, sizeof value);
    return swapped ? static_cast<std::uint16_t>(value >> 8 | value << 8) : value;
}

std::uint32_t PcapngReader::get32(const std::uint8_t* data) const {
    const std::uint32_t value = native32(data);
    return swapped ? __builtin_bswap32(value) : value;
}

// Keeps only the first message, which error() reports; feed stops at its next check once any
// message is set.
void PcapngReader::fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
}

// A block wholly inside the piece is handled in place. Any other block goes into pending, first up
// to its twelve-byte head, then up to its full length. Example: a 32-byte block arriving as 5 and
// 27 bytes. The 5 wait in pending, 7 more complete the head, which gives blockLength 32, and the
// last 20 complete the block.
void PcapngReader::feed(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && failure.empty()) {
        // The common case: whole blocks in the piece, read where they are.
        if (pending.empty() && size >= headSize) {
            // A bad head has already failed, and nothing more is read.
            if (!readHead(data)) return;
            if (size >= blockLength) {
                block(data, blockLength);
                data += blockLength;
                size -= blockLength;
                // Reset to zero so that a stale length never matches pending's size at the check
                // further down.
                blockLength = 0;
                continue;
            }
        }
        // First the three words that say a block's type and length (and a section's byte
        // order), then the rest of the block.
        const std::size_t target = pending.size() < headSize ? headSize : blockLength;
        // The lesser of what the target still needs and what the piece holds.
        const std::size_t take = target - pending.size() < size ? target - pending.size() : size;
        pending.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        // Once the head is in, the block's length is known, and a bad head stops here. A 12-byte
        // block is then already whole and is handled at once just below.
        if (pending.size() == headSize && !readHead(reinterpret_cast<const std::uint8_t*>(pending.data()))) return;
        if (pending.size() == blockLength) {
            block(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
            pending.clear();
            blockLength = 0;
        }
    }
}

bool PcapngReader::readHead(const std::uint8_t* head) {
    // A section header carries its own byte-order mark at offset 8, after its type and length;
    // every other kind of block needs a section read before it.
    if (native32(head) == sectionHeaderType) {
        const std::uint32_t magic = native32(head + 8);
        if (magic != byteOrderMagic && magic != byteOrderSwapped) {
            fail("not pcapng: a section header without its byte-order mark");
            return false;
        }
        // Every get16 and get32 after this follows the section's order, including the length read
        // just below.
        swapped = magic == byteOrderSwapped;
    } else if (!inSection) {
        fail("not pcapng: no section header first");
        return false;
    }
    blockLength = get32(head + 4);
    // A block holds at least its type and its two lengths (12 bytes), is padded to four bytes, and
    // is capped at maxBlock so that pending cannot grow without bound.
    if (blockLength < headSize || blockLength % 4 != 0 || blockLength > maxBlock) {
        fail("a pcapng block of impossible length " + std::to_string(blockLength));
        return false;
    }
    return true;
}

void PcapngReader::block(const std::uint8_t* data, std::size_t size) {
    // The trailing length must repeat the leading one. The body skips the type and length and
    // leaves out the trailing length, so it is size − 12 bytes.
    if (get32(data + size - 4) != size) {
        fail("a pcapng block whose two lengths differ");
        return;
    }
    const std::uint32_t type = get32(data);
    const std::uint8_t* body = data + 8;
    const std::size_t bodySize = size - 12;
    if (type == sectionHeaderType) {
        sectionHeader(body, bodySize);
    } else if (type == interfaceDescriptionType) {
        interfaceDescription(body, bodySize);
    } else if (type == enhancedPacketType) {
        enhancedPacket(body, bodySize);
    } else if (type == interfaceStatisticsType) {
        interfaceStatistics(body, bodySize);
    }
    // Other blocks (name resolution, ...) say nothing about the bus.
}

void PcapngReader::sectionHeader(const std::uint8_t*, std::size_t size) {
    // The byte-order mark, two version numbers and the section length take 16 bytes.
    if (size < 16) {
        fail("a pcapng section header too short");
        return;
    }
    inSection = true;
    // Interface numbers count from zero again in each section, and drop counts start over with
    // them.
    interfaces.clear();
}

void PcapngReader::interfaceDescription(const std::uint8_t* data, std::size_t size) {
    // The link type, a reserved field and the snapshot length take the first 8 bytes; options
    // follow.
    if (size < 8) {
        fail("a pcapng interface description too short");
        return;
    }
    if (interfaces.size() >= maxInterfaces) {
        fail("a capture of more than " + std::to_string(maxInterfaces) + " interfaces");
        return;
    }
    const std::uint16_t linkType = get16(data);
    // Only exported PDUs are read; any other link type ends the reading.
    if (linkType != linkTypeUpperPdu) {
        fail("not a CI-V capture: link type " + std::to_string(linkType));
        return;
    }
    Interface interface;
    bool resolutionSeen = false;  // Wireshark takes the first, of one byte
    bool nameSeen = false;
    for (std::size_t at = 8; at + 4 <= size;) {
        const std::uint16_t code = get16(data + at), length = get16(data + at + 2);
        // Code 0 ends the options, as does an option that would run past the body; each option is
        // padded to four bytes.
        if (code == 0 || at + 4 + length > size) break;
        if (code == ifTimestampResolution && length == 1 && !resolutionSeen) {
            resolutionSeen = true;
            // An interface without this option keeps the default of microseconds.
            interface.unitsPerSecond = unitsPerSecondOf(data[at + 4]);
        }
        if (code == ifName && !nameSeen) {
            nameSeen = true;
            const std::string_view name(reinterpret_cast<const char*>(data + at + 4), length);
            // The name is cut at the first NUL, if there is one.
            interface.name = std::string(name.substr(0, name.find('\0')));
        }
        at += 4 + padded(length);
    }
    interfaces.push_back(std::move(interface));
}

void PcapngReader::enhancedPacket(const std::uint8_t* data, std::size_t size) {
    // The interface number, the timestamp's high and low words, and the captured and original
    // lengths take 20 bytes before the packet data.
    if (size < 20) {
        fail("a pcapng packet block too short");
        return;
    }
    const std::uint32_t interfaceId = get32(data);
    if (interfaceId >= interfaces.size()) {
        fail(interfaces.empty() ? "a packet before its interface description"
                                : "a packet of interface " + std::to_string(interfaceId) + ", which is not described");
        return;
    }
    const std::uint64_t unitsPerSecond = interfaces[interfaceId].unitsPerSecond;
    // The stamp is one 64-bit count, high word first, in the interface's units.
    const std::uint64_t stamp = static_cast<std::uint64_t>(get32(data + 4)) << 32 | get32(data + 8);
    const std::size_t captured = get32(data + 12);
    // The packet data, padded to four bytes, must lie inside the body; the options follow it.
    if (20 + padded(captured) > size) {
        fail("a pcapng packet longer than its block");
        return;
    }
    const std::uint8_t* packet = data + 20;

    // The comment points into the block's bytes, so it lasts only as long as the sink call.
    std::string_view comment;
    Direction direction = Direction::Unknown;
    for (std::size_t at = 20 + padded(captured); at + 4 <= size;) {
        const std::uint16_t code = get16(data + at), length = get16(data + at + 2);
        if (code == 0 || at + 4 + length > size) break;
        // Only the first comment counts, while a later flags option overrides an earlier one.
        if (code == optComment && comment.empty()) {
            comment = std::string_view(reinterpret_cast<const char*>(data + at + 4), length);
        }
        if (code == epbFlags && length == 4) {
            const std::uint32_t way = get32(data + at + 4) & 3;
            direction = way == 1 ? Direction::Inbound : way == 2 ? Direction::Outbound : Direction::Unknown;
        }
        at += 4 + padded(length);
    }

    // The exported PDU's tags, in network byte order, up to the end-of-options tag.
    std::size_t at = 0;
    bool forCiv = false;
    for (;;) {
        if (at + 4 > captured) {
            fail("an exported PDU whose tags do not end");
            return;
        }
        // The end tag's own length is not skipped, so the payload starts right after the end tag's
        // four bytes.
        const std::uint16_t tag = bigEndian16(packet + at), length = bigEndian16(packet + at + 2);
        at += 4;
        if (tag == 0) break;
        if (at + length > captured) {
            fail("an exported PDU whose tags do not end");
            return;
        }
        if (tag == expPduProtocolName) {
            const std::string_view name(reinterpret_cast<const char*>(packet + at), length);
            // Compared up to any NUL padding; when several protocol names appear, the last one
            // decides.
            forCiv = name.substr(0, name.find('\0')) == "civ";
        }
        at += length;
    }
    if (!forCiv) return;  // a packet for another dissector

    // Whole seconds and the rest apart, so that no resolution overflows 64 bits.
    const std::uint64_t seconds = stamp / unitsPerSecond;
    const std::uint64_t fraction = nanosecondsOf(stamp % unitsPerSecond, unitsPerSecond);
    // seconds × billion + fraction must stay within INT64_MAX, the bound the sink's times promise;
    // the test is rearranged so that it cannot overflow itself.
    if (seconds > (static_cast<std::uint64_t>(INT64_MAX) - fraction) / billion) {
        fail("a packet stamped after the year 2262, later than this reader's times reach");
        return;
    }
    // The bus bytes are everything that follows the end tag.
    sink.packetOn(interfaceId, direction, seconds * billion + fraction, packet + at, captured - at, comment);
}

// The capture's count of packets dropped so far, when it grows: what is missing, and where.
void PcapngReader::interfaceStatistics(const std::uint8_t* data, std::size_t size) {
    // The interface number and timestamp take 12 bytes; a short block or an unknown interface is
    // skipped without failing.
    if (size < 12) return;
    const std::uint32_t interfaceId = get32(data);
    if (interfaceId >= interfaces.size()) return;
    const std::uint64_t unitsPerSecond = interfaces[interfaceId].unitsPerSecond;
    std::uint64_t& droppedSoFar = interfaces[interfaceId].droppedSoFar;
    for (std::size_t at = 12; at + 4 <= size;) {
        const std::uint16_t code = get16(data + at);
        const std::uint16_t length = get16(data + at + 2);
        at += 4;
        if (code == optEnd || at + length > size) break;
        // The drop count is eight bytes in the section's byte order. Only growth is reported, as
        // the difference: counts of 5, 5 and 12 read in turn give lost 5, then nothing, then lost
        // 7.
        if (code == isbIfDrop && length == 8) {
            std::uint64_t dropped = 0;
            std::memcpy(&dropped, data + at, sizeof dropped);
            if (swapped) dropped = __builtin_bswap64(dropped);
            if (dropped > droppedSoFar) {
                const std::uint64_t stamp = static_cast<std::uint64_t>(get32(data + 4)) << 32 | get32(data + 8);
                // The time is found as it is for packets, whole seconds and the fraction apart.
                sink.lost(nanosecondsOf(stamp % unitsPerSecond, unitsPerSecond) +
                              stamp / unitsPerSecond * billion,
                          dropped - droppedSoFar);
                droppedSoFar = dropped;
            }
        }
        // This is the same rounding as padded().
        at += (length + 3u) & ~3u;
    }
}

}  // namespace civ
