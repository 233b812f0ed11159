#include "CapturePackets.h"

#include "PcapngReader.h"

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
