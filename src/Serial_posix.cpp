#include "Serial.h"

#include "LineRate.h"
#include "PortHolders.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The port in exclusive use, for the signal handlers; -1 when there is none.
volatile std::sig_atomic_t exclusiveHandle = -1;

// The mode is taken off before the descriptor goes: a pseudo-terminal keeps it after our close.
void closeExclusive(int fd) {
    ioctl(fd, TIOCNXCL);
    if (exclusiveHandle == fd) exclusiveHandle = -1;
    ::close(fd);
}

// The standard speed code of a rate, or B0 where there is none. Standard codes keep the rate
// readable by stty and every other tool.
speed_t standardSpeedCode(std::uint32_t rate) {
    struct Code {
        std::uint32_t rate;
        speed_t code;
    };
    static const Code codes[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},       {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Code& entry : codes) {
        if (entry.rate == rate) return entry.code;
    }
    return B0;
}

void makeListeningLine(termios& settings) {
    cfmakeraw(&settings);  // no processing, echo, signals or line editing; NUL bytes kept
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;  // CLOCAL: no carrier needed to listen
    settings.c_cc[VMIN] = 1;  // with O_NONBLOCK an idle read answers EAGAIN at once
    settings.c_cc[VTIME] = 0;
}

// The parts of the settings that must have taken.
bool sameLineFormat(const termios& wanted, const termios& actual) {
    const tcflag_t cflags = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    const tcflag_t iflags = IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR | ICRNL | INPCK;
    const tcflag_t lflags = ICANON | ECHO | ISIG | IEXTEN;
    return (wanted.c_cflag & cflags) == (actual.c_cflag & cflags) &&
           (wanted.c_iflag & iflags) == (actual.c_iflag & iflags) &&
           (wanted.c_lflag & lflags) == (actual.c_lflag & lflags) &&
           (wanted.c_oflag & OPOST) == (actual.c_oflag & OPOST);
}

bool applyLineSettings(int fd, std::uint32_t rate) {
    if (rate == 0) return false;  // B0 is not a rate but a hang-up
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    makeListeningLine(settings);
    const speed_t code = standardSpeedCode(rate);
    if (code != B0 && (cfsetispeed(&settings, code) != 0 || cfsetospeed(&settings, code) != 0)) {
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    if (code == B0 && !setArbitraryLineRate(fd, rate)) return false;

    // Drivers answer success and keep what they cannot do: read back and compare.
    termios applied{};
    std::uint32_t appliedRate = 0;
    if (tcgetattr(fd, &applied) != 0 || !readLineRate(fd, appliedRate)) return false;
    if (!sameLineFormat(settings, applied) || appliedRate != rate) return false;

    // Raised after the line settings, which may drop them. A line without modem control
    // lines (a pseudo-terminal) has nothing to raise.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    return ioctl(fd, TIOCMBIS, &lines) == 0 || errno == ENOTTY || errno == EINVAL;
}

}  // namespace

Serial::Serial(const std::string& portName, std::int32_t baudRate) {
    // O_NONBLOCK: the open must not wait for a carrier; reads must never wait.
    handle = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) throw openError;

    // A program that neither locks the port nor set the exclusive mode would share the
    // incoming bytes with us: a port that another program has open is in use, as on Windows.
    if (isatty(handle) && !portHolders(portName).empty()) {
        ::close(handle);
        errno = EBUSY;
        throw openError;
    }

    // Exclusive use: flock keeps out programs that lock, TIOCEXCL those that do not.
    const bool exclusive = flock(handle, LOCK_EX | LOCK_NB) == 0 &&
                           (ioctl(handle, TIOCEXCL) == 0 || errno == ENOTTY || errno == EINVAL);
    if (!exclusive) {
        ::close(handle);  // the mode, if any, is another program's
        throw openError;
    }
    exclusiveHandle = handle;

    termios settings{};
    bool neverWaits = tcgetattr(handle, &settings) == 0;
    if (neverWaits) {
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        neverWaits = tcsetattr(handle, TCSANOW, &settings) == 0;
    }
    if (!neverWaits) {
        closeExclusive(handle);
        throw timeoutsError;
    }

    if (!applyLineSettings(handle, static_cast<std::uint32_t>(baudRate))) {
        closeExclusive(handle);
        throw parametersError;
    }
}

Serial::~Serial() { closeExclusive(handle); }

void Serial::releaseForSignal() {
    const int fd = exclusiveHandle;
    if (fd >= 0) ioctl(fd, TIOCNXCL);
}

// The descriptor never blocks, so wait for room instead of dropping what does not fit.
std::int32_t Serial::write(const char* data, std::int32_t count) {
    std::int32_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(handle, data + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd room{handle, POLLOUT, 0};
            if (poll(&room, 1, -1) < 0 && errno != EINTR) break;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    return written;
}

std::int32_t Serial::read(char* target, std::int32_t size, bool nulTerminate) {
    const std::int32_t wanted = nulTerminate ? size - 1 : size;
    ssize_t n;
    do {
        n = ::read(handle, target, static_cast<size_t>(wanted));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno != EAGAIN) deviceGone = true;  // EIO: hung up or unplugged
        return 0;
    }
    // With VMIN 1 an idle line answers EAGAIN, so 0 bytes means end of file: the device went.
    if (n == 0 && wanted > 0) deviceGone = true;
    if (nulTerminate) target[n] = '\0';
    return static_cast<std::int32_t>(n);
}
