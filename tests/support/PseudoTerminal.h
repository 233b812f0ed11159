#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

// A pseudo-terminal pair: the slave side stands in for a serial line or for a user's
// terminal, the master side is the far end that the test drives.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return slavePath; }
    int master() const { return masterFd; }
    int slave() const { return slaveFd; }

    // Everything, waiting for room as needed.
    void send(std::string_view bytes);
    // What arrives on the master side within the time given.
    std::string receive(std::chrono::milliseconds within);
    // Hangs the line up: the slave side sees hang-up and its reads fail.
    void closeMaster();
    void closeSlave();

private:
    int masterFd = -1;
    int slaveFd = -1;
    std::string slavePath;
};

// Bytes from a list of byte values, for readable fixtures.
std::string bytes(std::initializer_list<int> values);
