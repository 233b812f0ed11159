/*
 * Opens the COM port exclusively for synchronous I/O, sets the never-waiting time-outs, then the
 * line settings, closing the handle before each throw so the constructor leaves nothing open.
 */
#include "Serial.h"

#include "CommSettings_win32.h"

Serial::Serial(const std::string& portName, std::int32_t baudRate) {
    // No sharing: the port is ours alone. Flags 0: synchronous, non-overlapped I/O.
    handle = CreateFileA(portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw openError;

    COMMTIMEOUTS timeouts = neverWaitingTimeouts();
    if (!SetCommTimeouts(handle, &timeouts)) {
        CloseHandle(handle);
        throw timeoutsError;
    }

    DCB settings = listeningLineSettings(baudRate);
    if (!SetCommState(handle, &settings)) {
        CloseHandle(handle);
        throw parametersError;
    }
}

Serial::~Serial() { CloseHandle(handle); }

std::int32_t Serial::write(const char* data, std::int32_t count) {
    DWORD written = 0;
    // The count is what WriteFile reports in written, which starts at 0.
    WriteFile(handle, data, static_cast<DWORD>(count), &written, nullptr);
    return static_cast<std::int32_t>(written);
}

std::int32_t Serial::read(char* target, std::int32_t size, bool nulTerminate) {
    const DWORD wanted = static_cast<DWORD>(nulTerminate ? size - 1 : size);
    DWORD received = 0;
    if (!ReadFile(handle, target, wanted, &received, nullptr)) {
        deviceGone = true;  // an unplugged adapter fails every read from then on
        return 0;
    }
    // received is at most wanted, size - 1, so the NUL lands inside the buffer: with size 200 it
    // goes at most at index 199.
    if (nulTerminate) target[received] = '\0';
    return static_cast<std::int32_t>(received);
}
