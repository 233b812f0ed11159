#pragma once

#include <string>

// The bus end of a pseudo-terminal: the slave side is the serial port that programs open.
class SimulatedLine {
public:
    // Throws std::system_error when no pseudo-terminal can be had or the link cannot be made.
    explicit SimulatedLine(const std::string& linkPath);
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    const std::string& path() const { return slavePath; }
    const std::string& linkPath() const { return link; }
    int masterFd() const { return master; }

    // Waits until a program has the line open; false when interrupted by a signal.
    bool waitForReader();
    // Is a program holding the line open?
    bool readerPresent() const;
    // Writes all bytes; false when the reader has gone or a signal came.
    bool send(const std::string& bytes);

private:
    int master = -1;
    std::string slavePath;
    std::string link;
};
