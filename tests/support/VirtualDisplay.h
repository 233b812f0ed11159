#pragma once

#include <string>
#include <sys/types.h>

// A virtual X display (Xvfb) for programs with windows, on a display number that Xvfb
// chooses as free; stopped when this goes.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& xvfb);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return displayName; }

private:
    std::string displayName;
    pid_t pid = -1;
};
