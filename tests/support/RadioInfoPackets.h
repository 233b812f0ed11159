#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

// N1MM+'s RadioInfo datagrams as a logger receives them: a UDP socket on a free loopback port,
// and each datagram's fields.
struct RadioInfoPacket {
    std::chrono::steady_clock::time_point received;
    std::string xml;
    std::map<std::string, std::string> fields;  // the RadioInfo element's children, unescaped
    std::string wrong;  // why the datagram is not well-formed XML of that shape; empty if it is

    const std::string& operator[](const std::string& tag) const;
};

class RadioInfoListener {
public:
    RadioInfoListener();  // bound to 127.0.0.1 on a port the system picks
    ~RadioInfoListener();
    RadioInfoListener(const RadioInfoListener&) = delete;
    RadioInfoListener& operator=(const RadioInfoListener&) = delete;

    int port() const { return boundPort; }
    // The next datagram, or nothing within the time given.
    std::optional<RadioInfoPacket> receive(std::chrono::milliseconds within);

private:
    int fd = -1;
    int boundPort = 0;
};

// A datagram read as XML: the declaration, then <RadioInfo> with one level of children, each
// empty or holding text in which markup is escaped.
RadioInfoPacket parseRadioInfo(const std::string& xml);
