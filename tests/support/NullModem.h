#pragma once

#include "PseudoTerminal.h"

#include <atomic>
#include <string>
#include <thread>

// Two pseudo-terminals joined as a null-modem cable, as com0com pairs two COM ports on
// Windows: what a program writes to one side's port, the program on the other side reads.
// Both ports raw from the start. No modem lines: a pseudo-terminal carries none.
class NullModem {
public:
    NullModem();  // starts the relay between the two
    ~NullModem();
    NullModem(const NullModem&) = delete;
    NullModem& operator=(const NullModem&) = delete;

    const std::string& oneEnd() const { return one.path(); }
    const std::string& otherEnd() const { return other.path(); }

private:
    void relay();

    PseudoTerminal one, other;
    std::atomic<bool> going{true};
    std::thread relaying;
};
