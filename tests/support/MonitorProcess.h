#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class PseudoTerminal;

// The real vestrel binary, run the way a user runs it: in a session of its own whose
// controlling terminal is a pseudo-terminal, so key presses, echo and modes are real.
// Standard output goes to a pipe (byte-exact) unless outputOnTerminal is set. Any other
// program can be run the same way (a wrapper that runs vestrel.exe under Wine, say).
class MonitorProcess {
public:
    struct Options {
        bool outputOnTerminal = false;
        bool errorsOnTerminal = false;
        const char* outputFile = nullptr;  // standard output goes to this file instead
        bool background = false;  // started as a background job of the terminal's shell
        std::string program;      // what runs instead of vestrel, with the arguments given
        std::string workingDirectory;
        // Run as an ordinary user (see unprivilegedUser), whom the kernel's exclusive mode and
        // file modes keep out as they do not keep out root; the terminal is handed to that user.
        bool unprivileged = false;
        // In a session of its own with no controlling terminal, as a service runs; standard
        // input is /dev/null.
        bool withoutTerminal = false;
    };

    MonitorProcess(const std::vector<std::string>& arguments, PseudoTerminal& terminal,
                   Options options);
    MonitorProcess(const std::vector<std::string>& arguments, PseudoTerminal& terminal)
        : MonitorProcess(arguments, terminal, Options{}) {}
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    // Waits until standard output holds text; false on time-out.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds within = std::chrono::seconds(10));
    // Waits until standard output has grown to size bytes; false on time-out.
    bool waitForOutputSize(std::size_t size, std::chrono::milliseconds within);
    std::string output();
    std::string errors();

    // The wait status of the program, or -1 on time-out.
    int wait(std::chrono::milliseconds within = std::chrono::seconds(10));
    void signal(int signalNumber);
    pid_t pid() const { return monitorPid; }

    // The path of the vestrel binary under test.
    static std::string binary();

private:
    void collect(int fd, std::string& into);

    pid_t childPid = -1;    // the shell that runs vestrel, and ends as it ends
    pid_t monitorPid = -1;  // vestrel itself
    int status = -1;
    std::atomic<bool> stopReading{false};
    int readersDone = 0;  // guarded by mutex
    std::mutex mutex;
    std::condition_variable grown;
    std::string out;
    std::string err;
    std::thread outReader;
    std::thread errReader;
};

// The exit status in a wait status; 1000 plus the wait status when the program did not exit.
int exitStatus(int status);

// Options that run program, with the arguments given, instead of vestrel.
MonitorProcess::Options running(const std::string& program);

// The ordinary user that unprivileged runs are made as: nobody when the tests run as root,
// otherwise the user who runs them.
uid_t unprivilegedUser();
// The slave side of a pseudo-terminal handed to that user, so that it may open it.
void lendToUnprivilegedUser(const PseudoTerminal& terminal);
// What a plain open of path (read and write, no lock taken) by that user gives: 0 when it
// opens, else its errno.
int unprivilegedOpenError(const std::string& path);

// CPU time (user and system) that a process has used, in clock ticks.
long cpuTicks(pid_t pid);
// The one-letter state of a process: R running, S sleeping, T stopped, ...
char processState(pid_t pid);
