/*
 * Plays a listing back through a ListingReader whose sink callbacks collect each block's bytes in
 * decoded and record the first bad token in error. The file is opened non-blocking. A regular file
 * is first read to its end with no stop check and its bytes are discarded, so a bad token throws
 * before anything is played. The file is then rewound and read with a fresh reader. next() reads
 * block by block, waiting in ppoll through StopSignals, and skips blocks that decoded to nothing.
 */
#include "ReplayListing.h"

#include "StopSignals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t blockSize = 1 << 16;
}

ReplayListing::ReplayListing(const std::string& path) : path(path) {
    reader.emplace(static_cast<civ::ListingReader::Sink&>(*this));
    // Not blocking: a named pipe without a writer yet is waited for in ppoll, where a stop
    // signal gets through.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ReplayError("cannot read " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw ReplayError("cannot read " + path + ": is a directory, not a listing");
    }
    // A pipe or terminal is not pre-checked, so its errors surface only while it plays.
    if (!S_ISREG(info.st_mode)) return;
    // A file is checked whole first, keeping nothing, then played from its start.
    try {
        while (readBlock(nullptr)) {
            if (error) failWith(*error);
            decoded.clear();
        }
        if (error) failWith(*error);
    } catch (const ReplayError&) {
        ::close(fd);
        throw;
    }
    decoded.clear();
    // The first reader was finished at end of file, so playback needs a new one.
    reader.emplace(static_cast<civ::ListingReader::Sink&>(*this));
    ended = false;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        throw ReplayError("cannot read " + path + ": " + std::strerror(errno));
    }
}

ReplayListing::~ReplayListing() { ::close(fd); }

bool ReplayListing::next(std::string& bytes, const StopSignals& stop) {
    bytes.clear();
    while (bytes.empty()) {
        if (error) failWith(*error);
        // bytes is still empty here, so this returns false at the end or on a stop.
        if (!readBlock(&stop)) return !bytes.empty();
        bytes.swap(decoded);
        decoded.clear();
    }
    return true;
}

bool ReplayListing::readBlock(const StopSignals* stop) {
    if (ended) return false;
    char block[blockSize];
    for (;;) {
        if (stop) {  // a pipe may keep us waiting: a stop signal must still get through
            pollfd readable{fd, POLLIN, 0};
            // A negative result means a stop signal came.
            if (stop->wait(&readable, 1, nullptr) < 0) return false;
        }
        const ssize_t size = ::read(fd, block, sizeof block);
        if (size > 0) {
            reader->feed(block, static_cast<std::size_t>(size));
            return true;
        }
        if (size == 0) {
            reader->finish();
            ended = true;
            // finish() may still flush bytes or record an error, so true is returned to let the
            // caller take them before reaching the end.
            return !decoded.empty() || error.has_value();
        }
        if (errno != EINTR && errno != EAGAIN) {
            throw ReplayError("cannot read " + path + ": " + std::strerror(errno));
        }
    }
}

void ReplayListing::bytes(const std::uint8_t* data, std::size_t size) {
    // Once a token has failed, nothing after it is kept.
    if (!error) decoded.append(reinterpret_cast<const char*>(data), size);
}

void ReplayListing::badToken(const civ::ListingError& bad) {
    // Only the first bad token is reported.
    if (!error) error = bad;
}

void ReplayListing::failWith(const civ::ListingError& bad) const {
    throw ReplayError(path + ": " + bad.describe());
}
