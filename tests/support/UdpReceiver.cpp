#include "UdpReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

UdpReceiver::UdpReceiver() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int ends[2];
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no UDP port on 127.0.0.1");
    }
    boundPort = ntohs(address.sin_port);
    stopRead = ends[0];
    stopWrite = ends[1];
    reader = std::thread([this] {
        char buffer[65536];
        for (;;) {
            pollfd waits[] = {{fd, POLLIN, 0}, {stopRead, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) continue;
            if (waits[1].revents) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0) continue;
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({std::string(buffer, static_cast<std::size_t>(n)), std::chrono::steady_clock::now()});
            came.notify_all();
        }
    });
}

UdpReceiver::~UdpReceiver() {
    [[maybe_unused]] const ssize_t written = ::write(stopWrite, "", 1);
    reader.join();
    ::close(fd);
    ::close(stopRead);
    ::close(stopWrite);
}

std::vector<UdpReceiver::Datagram> UdpReceiver::datagrams() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

UdpReceiver::Datagram UdpReceiver::waitFor(const std::vector<std::string>& texts, std::chrono::milliseconds within,
                                           std::chrono::steady_clock::time_point since) {
    Datagram found{};
    const auto matches = [&] {
        for (const Datagram& datagram : received) {
            if (datagram.came < since) continue;
            bool all = true;
            for (const std::string& text : texts) all = all && datagram.text.find(text) != std::string::npos;
            if (all) {
                found = datagram;
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(mutex);
    came.wait_for(lock, within, matches);
    return found;
}
