// on-terminal PROGRAM [ARGUMENT...]: runs a program the way a user at a terminal does, inside
// the virtual machine, whose only terminal is the console. The program leads a session whose
// controlling terminal is a fresh pseudo-terminal (its standard input and errors too; standard
// output stays as given), so that it reads keys and changes terminal modes for real.
//   SIGUSR1 to on-terminal types a key ("q") on that terminal; a program still running 5 s
//   later is killed, with its whole session.
// It prints "pid N" on standard error once the program runs, and at the end "modes kept" or
// "modes changed" (the terminal's modes after the program against before), and exits with the
// program's exit status (128 + N when signal N ended it).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// What the program writes on its terminal is read and dropped, so that it never waits for room.
void drain(int master) {
    char chunk[256];
    while (::read(master, chunk, sizeof chunk) > 0) {
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: on-terminal PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("on-terminal: pseudo-terminal");
        return 2;
    }
    const char* slavePath = ptsname(master);
    const int slave = ::open(slavePath, O_RDWR | O_NOCTTY);
    termios before{};
    if (slave < 0 || tcgetattr(slave, &before) != 0) {
        std::perror("on-terminal: terminal");
        return 2;
    }

    // The key's signal and the program's end are taken in turn, never in a handler.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGUSR1);
    sigaddset(&watched, SIGCHLD);
    sigprocmask(SIG_BLOCK, &watched, nullptr);

    const pid_t child = fork();
    if (child < 0) {
        std::perror("on-terminal: fork");
        return 2;
    }
    if (child == 0) {
        sigprocmask(SIG_UNBLOCK, &watched, nullptr);
        setsid();
        if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDERR_FILENO);
        close(slave);
        close(master);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    std::fprintf(stderr, "pid %d\n", static_cast<int>(child));
    std::fflush(stderr);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    int status = 0;
    int ticksSinceKey = -1;  // a program that a key does not end is ended after 5 s
    for (;;) {
        drain(master);
        const timespec tick{0, 50 * 1000 * 1000};
        const int signalNumber = sigtimedwait(&watched, nullptr, &tick);
        if (signalNumber == SIGUSR1 && ticksSinceKey < 0) {
            if (::write(master, "q", 1) != 1) std::perror("on-terminal: key");
            ticksSinceKey = 0;
        }
        if (waitpid(child, &status, WNOHANG) == child) break;
        if (ticksSinceKey >= 0 && ++ticksSinceKey == 100) {
            std::fprintf(stderr, "still running 5 s after the key\n");
            kill(-child, SIGKILL);
        }
    }
    drain(master);
    termios after{};
    const bool kept = tcgetattr(slave, &after) == 0 && sameModes(before, after);
    std::fprintf(stderr, "modes %s\n", kept ? "kept" : "changed");
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
