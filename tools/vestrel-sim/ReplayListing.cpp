#include "ReplayListing.h"

#include "ListingReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace {
class Collector : public civ::ListingReader::Sink {
public:
    void bytes(const std::uint8_t* data, std::size_t size) override {
        if (!error) all.append(reinterpret_cast<const char*>(data), size);
    }
    void note(std::string_view) override {}
    void badToken(const civ::ListingError& bad) override {
        if (!error) error = bad;
    }

    std::string all;
    std::optional<civ::ListingError> error;
};
}  // namespace

std::string readReplayListing(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw ReplayError("cannot read " + path + ": is a directory, not a listing");
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw ReplayError("cannot read " + path + ": " + std::strerror(errno));
    Collector collector;
    civ::ListingReader reader(collector);
    char buffer[1 << 16];
    std::size_t count;
    while (!collector.error && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        reader.feed(buffer, count);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw ReplayError("cannot read " + path);
    reader.finish();
    if (collector.error) throw ReplayError(path + ": " + collector.error->describe());
    return collector.all;
}
