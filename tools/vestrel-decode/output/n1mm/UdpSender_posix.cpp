#include "UdpSender.h"

#include "StationLink.h"

#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

UdpSender::UdpSender(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (error != 0) throw StationError("cannot send to " + host + ": " + gai_strerror(error));
    const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int cause = errno;
        freeaddrinfo(found);
        throw StationError("cannot send to " + host + ": " + std::strerror(cause));
    }
    const int on = 1;  // a broadcast address is sent to only when the user named one
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    address.assign(reinterpret_cast<const char*>(found->ai_addr), found->ai_addrlen);
    freeaddrinfo(found);
    handle = fd;
}

UdpSender::~UdpSender() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

void UdpSender::send(std::string_view datagram) {
    // Nobody listening (ECONNREFUSED from an earlier datagram), or a full queue: dropped.
    [[maybe_unused]] const ssize_t sent =
        ::sendto(static_cast<int>(handle), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size()));
}
