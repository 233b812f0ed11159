/*
 * Opens the capture output, either a created and truncated file or standard output when it is not
 * a terminal. write loops until every byte has been accepted, retrying calls interrupted by
 * signals. Any failure throws CaptureFileError, which flags EPIPE as the reader having gone.
 */
#include "CaptureFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CaptureFile::CaptureFile(const std::string& path)
    : shownName(path == "-" ? "standard output" : path), fd(STDOUT_FILENO), owned(path != "-") {
    if (!owned) {
        if (isatty(fd)) throw CaptureFileError{"standard output is a terminal; name a file with -w FILE"};
        return;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw CaptureFileError{"cannot write " + path + ": " + std::strerror(errno)};
}

CaptureFile::~CaptureFile() {
    if (owned) ::close(fd);
}

void CaptureFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // Each partial write removes what was taken from the front of bytes, so the next call
        // sends only the rest.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A full disk says so here (ENOSPC); a reader that went away, EPIPE.
            const int error = n < 0 ? errno : ENOSPC;
            throw CaptureFileError{"cannot write " + shownName + ": " + std::strerror(error), error == EPIPE};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}
