#pragma once

#include <string>

class StopSignals;

// The bus end of a pseudo-terminal: the slave side is the serial port that programs open.
// The kernel tells (through inotify on the slave side) when a program opens or closes it, so
// that a program that writes and closes at once is noticed at once.
class SimulatedLine {
public:
    // Throws std::system_error when no pseudo-terminal can be had or the link cannot be made.
    // A symbolic link to a pseudo-terminal (/dev/pts/N), as a simulator that was killed leaves
    // behind, is replaced, whether or not that pseudo-terminal has been given to another
    // program since; anything else at the path is refused. At the end the link is removed
    // unless another simulator has taken it over.
    explicit SimulatedLine(const std::string& linkPath);
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    const std::string& path() const { return slavePath; }
    const std::string& linkPath() const { return link; }
    int masterFd() const { return master; }  // non-blocking

    // Readable when a program has opened or closed the line since the last takeChanges().
    int changesFd() const { return changes; }
    struct Changes {
        bool closed = false;          // a program closed the line
        bool openedAfterClose = false;  // and one opened it again after that
    };
    Changes takeChanges();

    // Is a program holding the line open?
    bool readerPresent() const;
    // Bytes written to the line that no program has read are dropped, so that the next
    // program to open it does not get them. It takes what changesFd has to tell.
    void discardUnread();

    // Waits until a program has the line open; false when a stop signal came.
    bool waitForReader(const StopSignals& stop);
    // Waits while a program holds the line, at most seconds.
    void waitWhileReaderPresent(double seconds, const StopSignals& stop);
    // Writes all bytes; false when the reader has gone or a stop signal came.
    bool send(const std::string& bytes, const StopSignals& stop);

private:
    int master = -1;
    int changes = -1;
    std::string slavePath;
    std::string link;
};
