#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The other programs that have a serial port open, found through /proc: the kernel keeps out
// only programs that lock the port or that it has told to keep out, so a program that
// neither locks nor asks (a logger, rigctld) would share the incoming bytes with us unseen.
// Only the processes this user may look into are seen (all of them for root). A program that
// also holds the port's far end (the master side of a pseudo-terminal: the program that makes
// the line) is the line itself, not a holder. /dev/tty, which is another terminal in every
// process, has none.
struct PortHolder {
    pid_t pid;
    std::string name;  // the program's name as the kernel has it (/proc/PID/comm)
};

std::vector<PortHolder> portHolders(const std::string& devicePath);

// "PID 4242 (rigctld)", "PID 4242 (rigctld) and PID 4250 (flrig)".
std::string describeHolders(const std::vector<PortHolder>& holders);
