#include "RigctlClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

using namespace std::chrono;

namespace {
const std::string prompt = "Rig command: ";
}

RigctlClient::RigctlClient(const std::vector<std::string>& arguments,
                           const std::string& errorFile) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<char*> argv{const_cast<char*>("rigctl")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    child = fork();
    if (child == 0) {
        const int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (errors >= 0) dup2(errors, 2);
        execvp("rigctl", argv.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
}

RigctlClient::~RigctlClient() {
    if (input >= 0) close(input);  // rigctl ends at the end of its input
    if (child > 0) {
        int status = 0;
        const auto end = steady_clock::now() + seconds(3);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (steady_clock::now() > end) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    if (output >= 0) close(output);
}

std::optional<std::string> RigctlClient::untilPrompt(milliseconds within) {
    const auto end = steady_clock::now() + within;
    for (;;) {
        const std::size_t at = pending.find(prompt);
        if (at != std::string::npos) {
            std::string answer = pending.substr(0, at);
            pending.erase(0, at + prompt.size());
            return answer;
        }
        const auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0 || output < 0) return std::nullopt;
        pollfd readable{output, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t count = read(output, chunk, sizeof chunk);
        if (count <= 0) return std::nullopt;
        pending.append(chunk, static_cast<std::size_t>(count));
    }
}

bool RigctlClient::ready(milliseconds within) { return untilPrompt(within).has_value(); }

std::optional<std::string> RigctlClient::ask(const std::string& command, milliseconds within) {
    const std::string line = command + "\n";
    if (input < 0 || write(input, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return std::nullopt;
    return untilPrompt(within);
}
