#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// hamlib's rigctl run as a user runs it interactively: one command at a time on its standard
// input, its answer read up to the next prompt, so that each answer can be timed.
class RigctlClient {
public:
    // rigctl's arguments (the model, the port, the settings); what it says on standard error
    // goes to errorFile.
    RigctlClient(const std::vector<std::string>& arguments, const std::string& errorFile);
    ~RigctlClient();
    RigctlClient(const RigctlClient&) = delete;
    RigctlClient& operator=(const RigctlClient&) = delete;

    // True once rigctl has opened the radio and asks for its first command.
    bool ready(std::chrono::milliseconds within);
    // The answer to one command (the lines before the next prompt); nothing when no prompt
    // came within the time, or rigctl has gone.
    std::optional<std::string> ask(const std::string& command, std::chrono::milliseconds within);
    pid_t pid() const { return child; }

private:
    std::optional<std::string> untilPrompt(std::chrono::milliseconds within);

    pid_t child = -1;
    int input = -1;
    int output = -1;
    std::string pending;  // read past the last prompt
};
