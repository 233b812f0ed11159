#include "VirtualMachine.h"

#include "Files.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

GuestReports::GuestReports(const std::string& text) : console(text) {
    const std::regex reportLine("@@([A-Z][A-Z0-9-]*)( [0-9]+)? ?([^\n]*)");
    for (auto it = std::sregex_iterator(console.begin(), console.end(), reportLine);
         it != std::sregex_iterator(); ++it) {
        reports[(*it)[1].str() + (*it)[2].str()] = (*it)[3].str();
    }
}

std::string GuestReports::report(const std::string& key) const {
    const auto found = reports.find(key);
    return found == reports.end() ? "(no report)" : found->second;
}

std::string GuestReports::section(const std::string& name) const {
    const std::string begin = "@@" + name + "-BEGIN\n";
    const std::size_t start = console.find(begin);
    const std::size_t end = console.find("@@" + name + "-END", start);
    if (start == std::string::npos || end == std::string::npos) return "(no section)";
    return console.substr(start + begin.size(), end - start - begin.size());
}

VirtualMachine::VirtualMachine(const std::string& qemu, const std::string& kernel,
                               const std::string& initramfs,
                               const std::vector<std::string>& devices)
    : monitorPath(temporaryPath("qemu-monitor")) {
    std::vector<std::string> arguments{
        // No network card, display or disk drives: nothing to probe at boot.
        "-accel", "tcg", "-m", "256", "-nodefaults", "-nographic", "-no-reboot",
        "-kernel", kernel,
        "-initrd", initramfs, "-append", "console=ttyS0 loglevel=1 panic=-1",
        "-serial", "stdio", "-monitor", "unix:" + monitorPath + ",server=on,wait=off"};
    arguments.insert(arguments.end(), devices.begin(), devices.end());
    MonitorProcess::Options options;
    options.program = qemu;
    qemuProcess = std::make_unique<MonitorProcess>(arguments, terminal, options);
}

VirtualMachine::~VirtualMachine() {
    qemuProcess.reset();  // ends QEMU if the guest did not power off
    for (const auto& opened : lines) ::close(opened.second);
    if (monitorSocket >= 0) ::close(monitorSocket);
    ::unlink(monitorPath.c_str());
}

int VirtualMachine::line(const std::string& id) {
    const auto known = lines.find(id);
    if (known != lines.end()) return known->second;
    // "char device redirected to /dev/pts/N (label ID)"
    const std::regex redirected("redirected to (/dev/pts/[0-9]+) \\(label " + id + "\\)");
    std::smatch found;
    for (int i = 0; i < 2000; ++i) {
        const std::string said = qemuProcess->output() + qemuProcess->errors();
        if (std::regex_search(said, found, redirected)) break;
        std::this_thread::sleep_for(5ms);
    }
    if (found.empty()) return -1;
    // Raw, so that the bytes reach the guest as written.
    const int fd = ::open(found[1].str().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    lines[id] = fd;
    return fd;
}

bool VirtualMachine::waitForConsole(const std::string& text, std::chrono::milliseconds within) {
    return qemuProcess->waitForOutput(text, within);
}

std::string VirtualMachine::nextQuestion(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const std::string said = qemuProcess->output();
        const std::size_t asked = said.find("@@ASK ", questionsTaken);
        const std::size_t end = asked == std::string::npos ? asked : said.find('\n', asked);
        if (end != std::string::npos) {
            questionsTaken = end;
            std::string question = said.substr(asked + 6, end - asked - 6);
            question.erase(std::remove(question.begin(), question.end(), '\r'), question.end());
            return question;
        }
        if (std::chrono::steady_clock::now() >= deadline || qemuProcess->wait(0ms) != -1) return "";
        qemuProcess->waitForOutputSize(said.size() + 1, 100ms);
    }
}

void VirtualMachine::answer(const std::string& text) { terminal.send(text + "\n"); }

namespace {
// Reads the monitor until its prompt comes again.
std::string untilPrompt(int socket) {
    std::string said;
    char chunk[4096];
    while (said.find("(qemu) ") == std::string::npos) {
        pollfd readable{socket, POLLIN, 0};
        if (poll(&readable, 1, 10000) != 1) break;
        const ssize_t n = ::read(socket, chunk, sizeof chunk);
        if (n <= 0) break;
        said.append(chunk, static_cast<std::size_t>(n));
    }
    return said;
}
}  // namespace

std::string VirtualMachine::monitorCommand(const std::string& command) {
    if (monitorSocket < 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        monitorPath.copy(address.sun_path, sizeof address.sun_path - 1);
        monitorSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto* where = reinterpret_cast<const sockaddr*>(&address);
        if (monitorSocket < 0 || ::connect(monitorSocket, where, sizeof address) != 0) {
            return "(no monitor at " + monitorPath + ")";
        }
        untilPrompt(monitorSocket);  // the greeting
    }
    const std::string line = command + "\n";
    if (::write(monitorSocket, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return "(the monitor did not take the command)";
    }
    return untilPrompt(monitorSocket);
}

int VirtualMachine::wait(std::chrono::milliseconds within) { return qemuProcess->wait(within); }

std::string VirtualMachine::console() {
    std::string text = qemuProcess->output();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::string VirtualMachine::errors() { return qemuProcess->errors(); }
