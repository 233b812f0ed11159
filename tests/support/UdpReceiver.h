#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A UDP port on the loopback address that keeps every datagram it is sent, with the time it
// came, as a listener such as N1MM+ sees them.
class UdpReceiver {
public:
    struct Datagram {
        std::string text;
        std::chrono::steady_clock::time_point came;
    };

    UdpReceiver();  // on a free port of 127.0.0.1
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    std::uint16_t port() const { return boundPort; }
    std::vector<Datagram> datagrams();
    // Waits until a datagram that came at or after since holds every one of texts; that
    // datagram, or an empty one with no time on time-out.
    Datagram waitFor(const std::vector<std::string>& texts, std::chrono::milliseconds within,
                     std::chrono::steady_clock::time_point since = {});

private:
    int fd = -1;
    int stopRead = -1, stopWrite = -1;
    std::uint16_t boundPort = 0;
    std::mutex mutex;
    std::condition_variable came;
    std::vector<Datagram> received;
    std::thread reader;
};
