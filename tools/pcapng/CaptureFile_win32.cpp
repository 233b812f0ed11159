/*
 * Writes capture bytes through a Windows handle: a created file, an existing named pipe, or
 * standard output when it is not a console. write loops over WriteFile until all bytes are taken.
 * On failure it first trims a disk file back to its last whole block, then throws with the
 * system's message.
 */
#include "CaptureFile.h"

#include "Pcapng.h"

#include <windows.h>

namespace {

std::string systemMessage(DWORD error) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
    // FormatMessageA returns 0 when it knows no text, and then only the number is shown.
    return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

}  // namespace

CaptureFile::CaptureFile(const std::string& path)
    : shownName(path == "-" ? "standard output" : path), handle(nullptr), owned(path != "-") {
    if (!owned) {
        handle = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        // GetConsoleMode succeeds only for a console handle, so a redirected file or pipe passes
        // this check.
        if (GetConsoleMode(handle, &mode)) {
            throw CaptureFileError{"standard output is a console; name a file with -w FILE"};
        }
        return;
    }
    // Others may read the capture while it grows. Wireshark's extcap FIFO is a named pipe that
    // it has made already: opened, never created.
    const bool pipe = path.rfind("\\\\.\\pipe\\", 0) == 0;
    handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         pipe ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw CaptureFileError{"cannot write " + path + ": " + systemMessage(GetLastError())};
    }
}

CaptureFile::~CaptureFile() {
    if (owned) CloseHandle(handle);
}

void CaptureFile::write(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD now = 0;
        // A call that reports success but took no bytes counts as a failure, so the loop cannot
        // spin forever.
        if (!WriteFile(handle, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &now, nullptr) ||
            now == 0) {
            const DWORD error = GetLastError();
            takeBack(bytes, written);
            throw CaptureFileError{"cannot write " + shownName + ": " + systemMessage(error),
                                   error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE};
        }
        written += now;
    }
}

void CaptureFile::takeBack(std::string_view bytes, std::size_t written) {
    const std::size_t torn = written - pcapng::wholeBlocksIn(bytes.substr(0, written));
    // Only a disk file can be trimmed; bytes already sent into a pipe cannot be taken back.
    if (torn == 0 || GetFileType(handle) != FILE_TYPE_DISK) return;
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(torn);
    // The file pointer is moved back by torn bytes from where the writes stopped, and SetEndOfFile
    // cuts the file there.
    if (SetFilePointerEx(handle, back, nullptr, FILE_CURRENT)) SetEndOfFile(handle);
}
