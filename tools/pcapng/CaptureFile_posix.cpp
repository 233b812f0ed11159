/*
 * Writes capture bytes to a file, or to standard output for "-", and refuses a terminal. write
 * loops until every byte is accepted. If a write fails, takeBack first cuts a regular file back to
 * its last whole pcapng block, then the error is thrown.
 */
#include "CaptureFile.h"

#include "Pcapng.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// POSIX makes a pipe write of at most PIPE_BUF bytes atomic, so a block of that size written in
// one call is never split.
static_assert(PIPE_BUF >= CaptureFile::wholeWrite, "a write of wholeWrite bytes goes into a pipe whole");

CaptureFile::CaptureFile(const std::string& path)
    : shownName(path == "-" ? "standard output" : path), handle(STDOUT_FILENO), owned(path != "-") {
    if (owned) {
        handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (handle < 0) throw CaptureFileError{"cannot write " + path + ": " + std::strerror(errno)};
    } else if (isatty(handle)) {
        throw CaptureFileError{"standard output is a terminal; name a file with -w FILE"};
    }
    struct stat file{};
    // reader is true when the output cannot be examined or is not a regular file, such as a pipe
    // or FIFO.
    reader = fstat(handle, &file) != 0 || !S_ISREG(file.st_mode);
}

CaptureFile::~CaptureFile() {
    if (owned) ::close(handle);
}

void CaptureFile::write(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(handle, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A full disk says so here (ENOSPC), after taking what fitted; a reader that went
            // away, EPIPE.
            const int error = n < 0 ? errno : ENOSPC;
            takeBack(bytes, written);
            throw CaptureFileError{"cannot write " + shownName + ": " + std::strerror(error), error == EPIPE};
        }
        written += static_cast<std::size_t>(n);
    }
}

void CaptureFile::takeBack(std::string_view bytes, std::size_t written) {
    // torn is what follows the last whole block written: with blocks of 100 and 60 bytes and 130
    // written, it is 30.
    const auto torn = static_cast<off_t>(written - pcapng::wholeBlocksIn(bytes.substr(0, written)));
    struct stat file{};
    if (torn == 0 || fstat(handle, &file) != 0 || !S_ISREG(file.st_mode)) return;
    const off_t end = lseek(handle, 0, SEEK_CUR);
    // ftruncate leaves the offset past the new end, so the seek puts the next write right after
    // the last whole block.
    if (end >= torn && ftruncate(handle, end - torn) == 0) lseek(handle, end - torn, SEEK_SET);
}
