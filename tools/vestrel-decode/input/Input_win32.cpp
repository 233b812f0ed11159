#include "Input.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

// Ctrl+C keeps the console's own handling: the process ends at once. With a pipe from
// vestrel.exe the same key ends vestrel.exe too, so the input ends and is summed up.
void stopOnSignals() {}
bool stopRequested() { return false; }
void waitForOthers(std::vector<Wait>&, int timeoutMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 || timeoutMs > 1000 ? 1000 : timeoutMs));
}

namespace {
[[noreturn]] void fail(const std::string& name, int error) {
    throw InputError(name + ": " + std::strerror(error));
}
}  // namespace

// A read of a pipe or a console blocks, and nothing wakes it: the thread does the reading, and
// the decoder waits for what it read with a time-out, so that its timers (an unanswered
// request, a quiet line, the station's links) run while the line is silent. It reads one
// piece ahead at most.
struct Input::Reader {
    std::mutex mutex;
    std::condition_variable arrived;  // a piece, the end, or an error
    std::condition_variable taken;    // the piece has been handed on
    std::string piece;                // read, not yet handed on
    bool ended = false;
    int error = 0;
    std::thread thread;

    void run(int fd) {
        std::string next(1 << 16, '\0');
        for (;;) {
            const int count = _read(fd, &next[0], static_cast<unsigned>(next.size()));
            const int cause = errno;
            std::unique_lock<std::mutex> lock(mutex);
            if (count <= 0) {
                if (count < 0 && cause != EPIPE) error = cause;  // EPIPE: the writer has gone
                ended = true;
                arrived.notify_all();
                return;
            }
            taken.wait(lock, [&] { return piece.empty(); });
            piece.assign(next, 0, static_cast<std::size_t>(count));
            arrived.notify_all();
        }
    }
};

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
    bool reading = false;
    if (reader) {
        std::lock_guard<std::mutex> lock(reader->mutex);
        reading = !reader->ended;
    }
    if (reading) {
        // Blocked in a read that may never end (a console nobody types at): the thread keeps
        // the descriptor and its state until the program ends.
        reader->thread.detach();
        return;
    }
    if (reader) reader->thread.join();
    if (ownsFd) _close(fd);
}

long Input::read(char* buffer, std::size_t size, int timeoutMs, std::vector<Wait>*) {
    if (!isLive) {  // a file's read never waits
        const int count = _read(fd, buffer, static_cast<unsigned>(size));
        if (count >= 0) return count;
        fail(shownName, errno);
    }
    if (!reader) {
        reader = std::make_shared<Reader>();
        reader->thread = std::thread([state = reader, fd = fd] { state->run(fd); });
    }
    Reader& from = *reader;
    std::unique_lock<std::mutex> lock(from.mutex);
    const auto came = [&] { return !from.piece.empty() || from.ended; };
    if (timeoutMs < 0) {
        from.arrived.wait(lock, came);
    } else if (!from.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), came)) {
        return timedOut;
    }
    if (!from.piece.empty()) {
        const std::size_t count = std::min(size, from.piece.size());
        std::memcpy(buffer, from.piece.data(), count);
        from.piece.erase(0, count);
        if (from.piece.empty()) from.taken.notify_all();
        return static_cast<long>(count);
    }
    if (from.error != 0) fail(shownName, from.error);
    return 0;
}
