#pragma once

#include "MonitorProcess.h"
#include "PseudoTerminal.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Is there a readable file at path?
bool readable(const std::string& path);

// What a guest's script reported on its console: one line behind each @@NAME marker (a number
// after the name is part of its key: "@@RATE 9600 ..." is "RATE 9600"), and whole files between
// @@NAME-BEGIN and @@NAME-END.
class GuestReports {
public:
    explicit GuestReports(const std::string& console);
    std::string report(const std::string& key) const;  // "(no report)" when missing
    std::string section(const std::string& name) const;  // "(no section)" when missing

private:
    std::string console;
    std::map<std::string, std::string> reports;
};

// A small virtual machine: QEMU under software emulation with a kernel and an initramfs
// whose init runs the cases, and the guest's console on QEMU's standard input and output.
// Character devices of kind pty become host pseudo-terminals, opened raw by line(); QEMU's
// monitor listens on a socket of its own.
class VirtualMachine {
public:
    VirtualMachine(const std::string& qemu, const std::string& kernel, const std::string& initramfs,
                   const std::vector<std::string>& devices);
    ~VirtualMachine();
    VirtualMachine(const VirtualMachine&) = delete;
    VirtualMachine& operator=(const VirtualMachine&) = delete;

    // The host end of the pty character device with this id, opened raw and kept open from
    // now on (QEMU drops what is written while nobody holds it); -1 if QEMU did not make it.
    int line(const std::string& id);

    bool waitForConsole(const std::string& text, std::chrono::milliseconds within);
    // The guest's next "@@ASK WHAT" after the last one taken: WHAT, or empty when none came.
    std::string nextQuestion(std::chrono::milliseconds within);
    // Types a line on the guest's console.
    void answer(const std::string& text);
    // A command to QEMU's monitor; what it printed in reply.
    std::string monitorCommand(const std::string& command);

    // Waits for QEMU to end; its wait status, or -1.
    int wait(std::chrono::milliseconds within);
    std::string console();  // without carriage returns
    std::string errors();

private:
    std::string monitorPath;
    int monitorSocket = -1;
    std::size_t questionsTaken = 0;  // where the next question is looked for in the console
    std::map<std::string, int> lines;
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> qemuProcess;
};
