#pragma once

#include <string>
#include <sys/types.h>

// Another program that has a port open and does nothing else to it: no lock, no exclusive
// mode, as a logger or rigctld has it. It runs as the ordinary user of unprivileged runs
// (the port must have been lent to that user), under the name given, until the object goes.
class HeldPort {
public:
    HeldPort(const std::string& path, const std::string& name);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    pid_t pid() const { return holder; }
    // False when it could not open the port.
    bool holding() const;

private:
    pid_t holder = -1;
    std::string folder;
};
