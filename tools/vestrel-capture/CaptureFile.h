#pragma once

#include <string>
#include <string_view>

// Where the capture goes: a file, or standard output for "-". Each write goes to the system
// at once, whole, so that a capture killed at any moment is valid up to its last packet.
class CaptureFile {
public:
    explicit CaptureFile(const std::string& path);  // throws CaptureFileError
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    void write(std::string_view bytes);  // throws CaptureFileError
    const std::string& name() const { return shownName; }

private:
    std::string shownName;
#ifdef _WIN32
    void* handle;
#else
    int fd;
#endif
    bool owned;
};

struct CaptureFileError {
    std::string text;         // "cannot write /dev/full: No space left on device"
    bool readerGone = false;  // a pipe or FIFO whose reader closed it: the reader's own end
};
