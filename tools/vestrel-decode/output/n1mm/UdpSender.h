#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Datagrams to one address. Sending never waits: a datagram the system cannot take now is
// dropped, as UDP would drop it anyway.
class UdpSender {
public:
    // Throws StationError naming host when it cannot be used.
    UdpSender(const std::string& host, std::uint16_t port);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    void send(std::string_view datagram);

private:
    std::intptr_t handle = -1;
    std::string address;  // the resolved sockaddr, as bytes
};
