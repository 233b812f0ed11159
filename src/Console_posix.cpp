#include "Console.h"

#include "Serial.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Keys come from the controlling terminal, whatever standard input is. While the program is
// in the terminal's foreground the terminal is switched to single keys without echo (signals
// stay on, so Ctrl+C still ends the run); in the background it is left alone and not read,
// so that neither SIGTTIN nor SIGTTOU can stop the program. Everything here is shared with
// the signal handlers, which use only async-signal-safe calls.
namespace {

int terminal = -1;                      // the controlling terminal, or -1 when there is none
termios terminalModes{};                // as found, to restore
volatile std::sig_atomic_t keysOn = 0;  // our modes are in force and keys are read

// Every signal whose default action ends the program, SIGKILL apart: each gives the port and
// the terminal back first.
const int fatalSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGABRT, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP};
bool caught[sizeof fatalSignals / sizeof fatalSignals[0]] = {};  // not ignored from the start

void install(int signalNumber, void (*handler)(int));

bool inForeground() { return tcgetpgrp(terminal) == getpgrp(); }

void takeOverTerminal() {
    if (terminal < 0 || keysOn || !inForeground()) return;
    termios modes{};
    if (tcgetattr(terminal, &modes) != 0) return;
    terminalModes = modes;
    modes.c_lflag &= ~(ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(terminal, TCSANOW, &modes) == 0) keysOn = 1;
}

void giveBackTerminal() {
    if (!keysOn) return;
    keysOn = 0;
    tcsetattr(terminal, TCSANOW, &terminalModes);
}

void restoreAndDie(int signalNumber) {
    giveBackTerminal();
    Serial::releaseForSignal();
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // delivered with its default action once this handler returns
}

// Ctrl+Z: hand the terminal back to the shell, stop, and take it again on return to the
// foreground.
void suspend(int) {
    const int savedErrno = errno;
    giveBackTerminal();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued.
    install(SIGTSTP, suspend);
    takeOverTerminal();
    errno = savedErrno;
}

void resume(int) {
    const int savedErrno = errno;
    takeOverTerminal();  // a job brought to the foreground with fg
    errno = savedErrno;
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int fatal : fatalSignals) sigaddset(&action.sa_mask, fatal);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

// The fatal signals are caught with or without a terminal, for the port's sake; one that was
// ignored from the start (nohup) stays ignored.
Console::Console() {
    for (std::size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i) {
        struct sigaction found {};
        sigaction(fatalSignals[i], nullptr, &found);
        caught[i] = found.sa_handler != SIG_IGN;
        if (caught[i]) install(fatalSignals[i], restoreAndDie);
    }
    terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return;  // no terminal, no key: the run lasts until a signal ends it
    install(SIGTSTP, suspend);
    install(SIGCONT, resume);
    takeOverTerminal();
}

Console::~Console() {
    for (std::size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i) {
        if (caught[i]) std::signal(fatalSignals[i], SIG_DFL);
    }
    if (terminal < 0) return;
    giveBackTerminal();
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
    ::close(terminal);
    terminal = -1;
}

bool Console::keyWaiting() {
    if (!keysOn) return false;
    // A hung-up terminal counts as a key: nobody is left to press one.
    pollfd key{terminal, POLLIN, 0};
    return poll(&key, 1, 0) == 1;
}

void Console::takeKey() {
    if (!keysOn) return;
    // All that the key sent: an arrow or function key is a sequence of several bytes, none of
    // which should reach the shell after we end.
    char key[32];
    const int flags = fcntl(terminal, F_GETFL);
    fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
    while (::read(terminal, key, sizeof key) > 0) {
    }
    fcntl(terminal, F_SETFL, flags);
}

bool Console::waitForPortOrKey(const Serial& port) {
    pollfd watched[2];
    nfds_t count = 0;
    if (!port.gone()) watched[count++] = {port.nativeHandle(), POLLIN, 0};
    if (keysOn) watched[count++] = {terminal, POLLIN, 0};
    // A gone port is not watched: it would report hang-up at once, forever. With neither port
    // nor key left, this waits for the signal that ends the program.
    if (poll(watched, count, -1) <= 0) return keyWaiting();  // interrupted: look again
    return keysOn && watched[count - 1].revents != 0;
}

bool Console::pause(int milliseconds) {
    if (keysOn) {  // one call both waits and watches the keyboard
        pollfd key{terminal, POLLIN, 0};
        return poll(&key, 1, milliseconds) == 1;
    }
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&delay, nullptr);
    return false;
}
