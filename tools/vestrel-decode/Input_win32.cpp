#include "Input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Ctrl+C keeps the console's own handling: the process ends at once. With a pipe from
// vestrel.exe the same key ends vestrel.exe too, so the input ends and is summed up.
void stopOnSignals() {}
bool stopRequested() { return false; }

namespace {
[[noreturn]] void fail(const std::string& name, int error) {
    throw InputError(name + ": " + std::strerror(error));
}
}  // namespace

Input::Input(const std::string& path) {
    if (path == "-") {
        fd = 0;
        shownName = "standard input";
        _setmode(fd, _O_BINARY);  // bytes as they are: CR LF is the reader's business
    } else {
        shownName = path;
        struct _stat info {};
        if (_stat(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR)) {
            throw InputError(path + ": is a directory, not a listing");
        }
        fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
        if (fd < 0) fail(path, errno);
        ownsFd = true;
    }
    struct _stat info {};
    isLive = _fstat(fd, &info) == 0 && !(info.st_mode & _S_IFREG);
}

Input::~Input() {
    if (ownsFd) _close(fd);
}

// Windows cannot wait on a pipe with a time-out here: reads block, and requests are looked
// at again whenever input comes.
long Input::read(char* buffer, std::size_t size, int) {
    const int count = _read(fd, buffer, static_cast<unsigned>(size));
    if (count >= 0) return count;
    if (errno == EPIPE) return 0;
    fail(shownName, errno);
}
