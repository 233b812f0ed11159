#include "PseudoTerminal.h"

#include <cerrno>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

PseudoTerminal::PseudoTerminal() {
    char name[256];
    if (openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "openpty");
    }
    slavePath = name;
}

PseudoTerminal::~PseudoTerminal() {
    closeMaster();
    closeSlave();
}

void PseudoTerminal::send(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(masterFd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write to pseudo-terminal");
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

std::string PseudoTerminal::receive(std::chrono::milliseconds within) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{masterFd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(masterFd, chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    return received;
}

void PseudoTerminal::closeMaster() {
    if (masterFd >= 0) ::close(masterFd);
    masterFd = -1;
}

void PseudoTerminal::closeSlave() {
    if (slaveFd >= 0) ::close(slaveFd);
    slaveFd = -1;
}

std::string bytes(std::initializer_list<int> values) {
    std::string result;
    for (int value : values) result.push_back(static_cast<char>(value));
    return result;
}
