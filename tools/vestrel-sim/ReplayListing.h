#pragma once

#include "ListingReader.h"

#include <optional>
#include <stdexcept>
#include <string>

class StopSignals;

class ReplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A listing to play back, read as it is sent so that memory stays bounded whatever its size:
// its bytes, Vestrel's own title lines left out. A file is checked whole before anything is
// sent; a pipe or a terminal (/dev/stdin) cannot be read twice, so there a bad token ends
// the replay where it stands.
class ReplayListing : private civ::ListingReader::Sink {
public:
    // Throws ReplayError, naming the file and, for a bad token in a file, its line and column.
    explicit ReplayListing(const std::string& path);
    ~ReplayListing();
    ReplayListing(const ReplayListing&) = delete;
    ReplayListing& operator=(const ReplayListing&) = delete;

    // The next bytes to play, false at the end of the listing or on a stop signal. Throws
    // ReplayError on a bad token or a failed read.
    bool next(std::string& bytes, const StopSignals& stop);

private:
    void bytes(const std::uint8_t* data, std::size_t size) override;
    void note(std::string_view) override {}
    void badToken(const civ::ListingError& bad) override;

    // One block of the listing through the reader; false at its end.
    bool readBlock(const StopSignals* stop);
    [[noreturn]] void failWith(const civ::ListingError& bad) const;

    std::string path;
    int fd = -1;
    std::optional<civ::ListingReader> reader;
    std::string decoded;  // the current block's bytes
    std::optional<civ::ListingError> error;
    bool ended = false;
};
