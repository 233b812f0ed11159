// The hub's links and its wait on Windows: each link the hub's end of a null-modem pair
// (com0com), a COM port opened as the radio's is; and, as vestrel-capture's wait, a look at
// every port each millisecond, since a synchronous port has nothing to wait on.

#include "Hub.h"

#include "Clock.h"
#include "ModemLines.h"
#include "PortPath.h"
#include "StopSignals.h"

#include <cctype>
#include <cerrno>
// Last: it defines interface as a macro, which Record.h uses as a name.
#include <windows.h>

// The system's error does not outlive the exception that Serial throws: the port is asked again.
int lastOpenError(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return EIO;  // it opens now: its settings failed
    }
    switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EWOULDBLOCK;  // another program has the port
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        default:
            return EIO;
    }
}

namespace {

// COM11, com11 or 11: the device path of the port.
std::string linkDevice(const std::string& path) {
    const bool named = path.size() > 3 &&
                       std::toupper(static_cast<unsigned char>(path[0])) == 'C' &&
                       std::toupper(static_cast<unsigned char>(path[1])) == 'O' &&
                       std::toupper(static_cast<unsigned char>(path[2])) == 'M';
    return portPath(named ? path.substr(3) : path);
}

}  // namespace

void Hub::openLink(Link& link, const std::string& path) {
    link.where = linkDevice(path);
    try {
        link.line =
            std::make_unique<Serial>(link.where, static_cast<std::int32_t>(settings.baudRate));
    } catch (const char* step) {
        throw PortError{link.where, step, lastOpenError(link.where)};
    }
    // A program that reads nothing, or none on the other end, must not hold the hub up: a
    // write gives up after a millisecond, and the rest waits in the link's outbox.
    COMMTIMEOUTS timeouts{};
    if (GetCommTimeouts(link.line->nativeHandle(), &timeouts)) {
        timeouts.WriteTotalTimeoutConstant = 1;
        SetCommTimeouts(link.line->nativeHandle(), &timeouts);
    }
    // The hub cannot tell whether a program has the other end open: the link is always there.
    link.present = true;
}

SerialHandle Hub::linkHandle(const Link& link) const { return link.line->nativeHandle(); }

void Hub::run() {
    timeBeginPeriod(1);
    const double end = settings.seconds > 0 ? monotonicSeconds() + settings.seconds : -1;
    while (!stop.requested()) {
        const double now = monotonicSeconds();
        for (std::size_t index = 0; index < links.size(); ++index) {
            Link& link = links[index];
            if (!link.outbox.empty()) writeOutbox(link.line->nativeHandle(), link.outbox);
            readLinkLines(index);
            readLink(index, now);
        }
        for (std::size_t index = 0; index < devices.size(); ++index) {
            Device& device = devices[index];
            if (!device.port) continue;
            if (!device.outbox.empty()) writeOutbox(device.port->nativeHandle(), device.outbox);
            readDevice(index, now);
        }
        if (radio) readRadio(now);
        const double later = monotonicSeconds();
        afterWait(later);
        if (end >= 0 && later >= end) break;
        // While the ports talk, a byte's time is late by a millisecond at most, and a deadline
        // is met within one. After half a second of quiet the hub looks every 10 ms, as
        // vestrel.exe does: a thousand looks a second at every port cost an idle hub a good
        // part of a core, and a request after a quiet spell waits 10 ms at most.
        const double wake = nextWake(end);
        const bool quiet = later - lastHeard > 0.5 && (wake < 0 || wake > later + 0.01);
        if (wake < 0 || wake > later) Sleep(quiet ? 10 : 1);
    }
    timeEndPeriod(1);
    record->flush();
    summary();
}

void Hub::readLink(std::size_t index, double now) {
    Link& link = links[index];
    char bytes[4096];
    for (;;) {
        const std::int32_t count = link.line->read(bytes, sizeof bytes, false);
        if (count > 0) {
            router.fromProgram(index, reinterpret_cast<const std::uint8_t*>(bytes),
                               static_cast<std::size_t>(count), now);
        }
        if (count < static_cast<std::int32_t>(sizeof bytes)) return;
    }
}

// On a null-modem pair the program's RTS and DTR come in as CTS and DSR: the keying program's
// go on to the radio's port.
void Hub::readLinkLines(std::size_t index) {
    Link& link = links[index];
    if (!link.carriesLines) return;
    const std::optional<Keying::Lines> lines = farEndLines(*link.line);
    if (!lines) {
        link.carriesLines =
            false;  // a port without modem lines (Wine's pseudo-terminals) gets none later
        return;
    }
    keyingChanged(index, keying.programLines(index, *lines), "stopped keying");
}

// What the port takes within its write time-out; the rest on a later round.
void Hub::writeOutbox(SerialHandle handle, std::string& outbox) {
    while (!outbox.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, outbox.data(), static_cast<DWORD>(outbox.size()), &written,
                       nullptr) ||
            written == 0) {
            return;
        }
        outbox.erase(0, written);
    }
}
