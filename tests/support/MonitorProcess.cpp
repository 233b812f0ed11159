#include "MonitorProcess.h"

#include "PseudoTerminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

constexpr uid_t nobody = 65534;

// Between fork and exec: root becomes nobody, and anyone else stays who they are.
bool becomeUnprivileged() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

// Runs in the child, between fork and exec, so it allocates nothing. The child stands for the
// user's shell: it leads a new session whose controlling terminal is the pseudo-terminal, and
// runs vestrel as a job in a process group of its own, in the foreground unless asked
// otherwise. It ends as the job ends, by the same signal or with the same status.
[[noreturn]] void startInSession(char* const* arguments, const char* tty, int outFd, int errFd,
                                 int pidFd, const MonitorProcess::Options& options) {
    setsid();
    const int terminal = ::open(tty, O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
    const rlimit noCore{0, 0};  // Ctrl+\ and abort are tested: no core files
    setrlimit(RLIMIT_CORE, &noCore);
    const pid_t job = fork();
    if (job == 0) {
        if (options.withoutTerminal) {
            setsid();
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) _exit(122);
        } else {
            setpgid(0, 0);
            // The job takes the terminal itself as well, as a shell's child does, so that it is
            // in the foreground before it runs whichever of the two gets there first. A
            // process group not yet in the foreground may do so only with SIGTTOU blocked.
            if (!options.background) {
                sigset_t ttou, before;
                sigemptyset(&ttou);
                sigaddset(&ttou, SIGTTOU);
                sigprocmask(SIG_BLOCK, &ttou, &before);
                tcsetpgrp(terminal, getpid());
                sigprocmask(SIG_SETMASK, &before, nullptr);
            }
            dup2(terminal, STDIN_FILENO);
        }
        if (options.unprivileged && !becomeUnprivileged()) _exit(121);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(124);
        }
        dup2(options.outputOnTerminal ? terminal : outFd, STDOUT_FILENO);
        if (options.outputFile != nullptr) {
            const int file = ::open(options.outputFile, O_WRONLY);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(123);
        }
        dup2(options.errorsOnTerminal ? terminal : errFd, STDERR_FILENO);
        execv(arguments[0], arguments);
        _exit(127);
    }
    if (!options.withoutTerminal) {
        setpgid(job, job);
        if (!options.background) tcsetpgrp(terminal, job);
    }
    if (::write(pidFd, &job, sizeof job) != sizeof job) _exit(125);
    int jobStatus = 0;
    while (waitpid(job, &jobStatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(jobStatus)) {
        std::signal(WTERMSIG(jobStatus), SIG_DFL);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        raise(WTERMSIG(jobStatus));
    }
    _exit(WEXITSTATUS(jobStatus));
}

}  // namespace

std::string MonitorProcess::binary() { return VESTREL_BINARY; }

MonitorProcess::MonitorProcess(const std::vector<std::string>& arguments, PseudoTerminal& terminal,
                               Options options) {
    const std::string program = options.program.empty() ? binary() : options.program;
    if (options.unprivileged) lendToUnprivilegedUser(terminal);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int outPipe[2], errPipe[2], pidPipe[2];
    check(pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0 &&
              pipe2(pidPipe, O_CLOEXEC) == 0,
          "pipe");
    childPid = fork();
    check(childPid >= 0, "fork");
    if (childPid == 0) {
        startInSession(argv.data(), terminal.path().c_str(), outPipe[1], errPipe[1], pidPipe[1], options);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(pidPipe[1]);
    check(::read(pidPipe[0], &monitorPid, sizeof monitorPid) == sizeof monitorPid, "job pid");
    ::close(pidPipe[0]);
    outReader = std::thread([this, fd = outPipe[0]] { collect(fd, out); });
    errReader = std::thread([this, fd = errPipe[0]] { collect(fd, err); });
}

MonitorProcess::~MonitorProcess() {
    if (wait(std::chrono::milliseconds(0)) == -1) {
        kill(monitorPid, SIGKILL);
        kill(childPid, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    stopReading = true;
    outReader.join();
    errReader.join();
}

void MonitorProcess::collect(int fd, std::string& into) {
    char chunk[65536];
    while (!stopReading) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) == 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex);
        into.append(chunk, static_cast<size_t>(n));
        grown.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex);
    ++readersDone;
    grown.notify_all();
}

bool MonitorProcess::waitForOutput(const std::string& text, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex);
    return grown.wait_for(lock, within, [&] { return out.find(text) != std::string::npos; });
}

bool MonitorProcess::waitForOutputSize(std::size_t size, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex);
    return grown.wait_for(lock, within, [&] { return out.size() >= size; });
}

std::string MonitorProcess::output() {
    std::lock_guard<std::mutex> lock(mutex);
    return out;
}

std::string MonitorProcess::errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return err;
}

int MonitorProcess::wait(std::chrono::milliseconds within) {
    if (status != -1) return status;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        int result = 0;
        const pid_t done = waitpid(childPid, &result, WNOHANG);
        if (done == childPid) {
            status = result;
            // Everything it wrote is in the pipes by now: take it all before answering. (A
            // daemon it started may hold the pipes open longer; don't wait for that.)
            std::unique_lock<std::mutex> lock(mutex);
            grown.wait_for(lock, std::chrono::seconds(5), [&] { return readersDone == 2; });
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void MonitorProcess::signal(int signalNumber) { kill(monitorPid, signalNumber); }

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status; }

MonitorProcess::Options running(const std::string& program) {
    MonitorProcess::Options options;
    options.program = program;
    return options;
}

uid_t unprivilegedUser() { return geteuid() == 0 ? nobody : geteuid(); }

void lendToUnprivilegedUser(const PseudoTerminal& terminal) {
    if (geteuid() != 0) return;  // the user's own pseudo-terminal already
    check(chown(terminal.path().c_str(), nobody, nobody) == 0, "chown");
}

int unprivilegedOpenError(const std::string& path) {
    int result[2];
    check(pipe2(result, O_CLOEXEC) == 0, "pipe");
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        int error = EPERM;  // could not become the user
        if (becomeUnprivileged()) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            error = fd < 0 ? errno : 0;
        }
        if (::write(result[1], &error, sizeof error) != sizeof error) _exit(1);
        _exit(0);
    }
    ::close(result[1]);
    int error = -1;
    if (::read(result[0], &error, sizeof error) != sizeof error) error = -1;
    ::close(result[0]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
}

namespace {
// The fields of /proc/PID/stat after the command name, which may hold blanks.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}
}  // namespace

long cpuTicks(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);  // state is field 3, utime 14
    if (fields.size() < 13) return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
}

char processState(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    return fields.empty() ? '?' : fields[0][0];
}
