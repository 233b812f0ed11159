#include "support/PipedProcess.h"

#include "support/Files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

PipedProcess::PipedProcess(const std::vector<std::string>& command) {
    std::signal(SIGPIPE, SIG_IGN);  // a program that has gone is a failed write, not the test's end
    static int made = 0;
    fifo = temporaryPath("piped-" + std::to_string(++made));
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe " + fifo);
    std::string line = "exec";
    for (const std::string& word : command) line += " " + quoted(word);
    line += " < " + quoted(fifo);
    MonitorProcess::Options shell;
    shell.program = "/bin/sh";
    running = std::make_unique<MonitorProcess>(std::vector<std::string>{"-c", line}, terminal, shell);
    // The write end opens once the program's side is open: a program that did not start
    // leaves the test failing, not hanging.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (writer >= 0) fcntl(writer, F_SETFL, 0);
}

PipedProcess::~PipedProcess() {
    if (writer >= 0) close(writer);
    running.reset();
    unlink(fifo.c_str());
}

bool PipedProcess::send(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t written = write(writer, text.data() + at, text.size() - at);
        if (written <= 0) return false;
        at += static_cast<std::size_t>(written);
    }
    sentAt = std::chrono::steady_clock::now();
    return true;
}

int PipedProcess::end(std::chrono::milliseconds within) {
    if (writer >= 0) close(writer);
    writer = -1;
    return running->wait(within);
}
