#include "CapturePackets.h"

#include "Pcapng.h"
#include "PcapngReader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {
class Collect : public civ::PcapngReader::Sink {
public:
    explicit Collect(CaptureContents& into) : into(into) {}
    void packet(std::uint64_t nanoseconds, const std::uint8_t* data, std::size_t size,
                std::string_view comment) override {
        into.packets.push_back({nanoseconds, std::string(reinterpret_cast<const char*>(data), size),
                                std::string(comment)});
    }

private:
    CaptureContents& into;
};
}  // namespace

CaptureContents readCapture(const std::string& path) {
    CaptureContents contents;
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Collect collect(contents);
    civ::PcapngReader reader(collect);
    reader.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    contents.error = reader.error();
    contents.whole = reader.finish();
    return contents;
}

std::string captureFile(const std::vector<StampedPacket>& packets, std::uint8_t resolution) {
    std::string interface = pcapng::interfaceDescription("/dev/ttyUSB0", "test", 19200);
    // The writer's one if_tsresol option, after the block's head and its fixed 8 bytes.
    for (std::size_t at = 16; at + 4 <= interface.size();) {
        std::uint16_t code, length;
        std::memcpy(&code, &interface[at], 2);
        std::memcpy(&length, &interface[at + 2], 2);
        if (code == civ::pcapng::ifTimestampResolution) interface[at + 4] = static_cast<char>(resolution);
        if (code == civ::pcapng::optEnd) break;
        at += 4 + ((length + 3u) & ~3u);
    }
    std::string file = pcapng::sectionHeader("test") + interface;
    for (const StampedPacket& packet : packets) {
        pcapng::appendPacket(file, packet.stamp, reinterpret_cast<const std::uint8_t*>(packet.bytes.data()),
                             packet.bytes.size(), packet.comment);
    }
    return file;
}

std::string recordFile(const std::vector<std::string>& ports, const std::vector<PortPacket>& packets) {
    std::string file = pcapng::sectionHeader("test");
    for (const std::string& port : ports) file += pcapng::interfaceDescription(port, "test", 19200);
    for (const PortPacket& packet : packets) {
        pcapng::appendPacket(file, packet.nanoseconds, reinterpret_cast<const std::uint8_t*>(packet.bytes.data()),
                             packet.bytes.size(), packet.comment, packet.interface,
                             static_cast<pcapng::Direction>(packet.direction));
    }
    return file;
}
