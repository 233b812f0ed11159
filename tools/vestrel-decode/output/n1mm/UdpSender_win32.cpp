#include "UdpSender.h"

#include "StationLink.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {
// Winsock is started once, for the program's life.
bool startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
}  // namespace

UdpSender::UdpSender(const std::string& host, std::uint16_t port) {
    if (!startWinsock()) throw StationError("cannot send to " + host + ": Winsock does not start");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        throw StationError("cannot send to " + host + ": no such host");
    }
    const SOCKET socket = ::socket(found->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) {
        freeaddrinfo(found);
        throw StationError("cannot send to " + host + ": no socket");
    }
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    const BOOL on = TRUE;  // a broadcast address is sent to only when the user named one
    setsockopt(socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    address.assign(reinterpret_cast<const char*>(found->ai_addr), found->ai_addrlen);
    freeaddrinfo(found);
    handle = static_cast<std::intptr_t>(socket);
}

UdpSender::~UdpSender() {
    if (handle != -1) closesocket(static_cast<SOCKET>(handle));
}

void UdpSender::send(std::string_view datagram) {
    sendto(static_cast<SOCKET>(handle), datagram.data(), static_cast<int>(datagram.size()), 0,
           reinterpret_cast<const sockaddr*>(address.data()), static_cast<int>(address.size()));
}
