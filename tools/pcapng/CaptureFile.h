#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where the capture goes: a file, or standard output for "-". Each write goes to the system
// at once, whole, so that a capture killed at any moment is valid up to its last packet.
class CaptureFile {
public:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif

    explicit CaptureFile(const std::string& path);  // throws CaptureFileError
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // A write of at most this much goes into a pipe whole or not at all (PIPE_BUF on Linux).
    static constexpr std::size_t wholeWrite = 4096;

    // Whole pcapng blocks: a write that fails part way (a full disk) leaves a file on a disk
    // ending at its last whole block.
    void write(std::string_view bytes);  // throws CaptureFileError
    const std::string& name() const { return shownName; }
    Handle nativeHandle() const { return handle; }
    // A pipe, a FIFO, a socket: a write may wait for the reader. A file on a disk never does.
    bool waitsForReader() const { return reader; }

private:
    // After a write of bytes that failed with written of them in the file: the block cut
    // short is taken back.
    void takeBack(std::string_view bytes, std::size_t written);

    std::string shownName;
    Handle handle;
    bool owned;
    bool reader = false;
};

struct CaptureFileError {
    std::string text;         // "cannot write /dev/full: No space left on device"
    bool readerGone = false;  // a pipe or FIFO whose reader closed it: the reader's own end
};
