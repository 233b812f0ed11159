#pragma once

#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A program whose standard input is a pipe that the test writes, line by line and with pauses,
// as vestrel's listing comes live: a named pipe, so that the program is run as a user runs it
// (MonitorProcess, its output gathered).
class PipedProcess {
public:
    // program and its arguments; false from started() when the program did not open the pipe.
    explicit PipedProcess(const std::vector<std::string>& command);
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    bool started() const { return writer >= 0; }
    // Writes all of text; false when the program has gone.
    bool send(const std::string& text);
    // The input ends; the program's exit status, or -1 when it has not ended within the time.
    int end(std::chrono::milliseconds within = std::chrono::seconds(10));
    MonitorProcess& process() { return *running; }

    std::chrono::steady_clock::time_point sentAt;  // of the last send

private:
    std::string fifo;
    int writer = -1;
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> running;
};
