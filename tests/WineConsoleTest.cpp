// vestrel.exe in Wine's windowed console, where key presses reach _kbhit as on Windows: the
// console runs on a virtual X display, a batch file starts vestrel.exe with its output in a
// file and writes %ERRORLEVEL% to another, and xdotool types. Wine's _kbhit ignores keys that
// carry no character (arrows, function keys), so letters are typed here.

#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/VirtualDisplay.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string exe = VESTREL_WINDOWS_EXE;
const std::string xvfb = VESTREL_XVFB;
const std::string xdotool = VESTREL_XDOTOOL;

const std::string title =
    "Quendal Vestrel program August 2015\r\nOpened COM7 at 19200\r\nHit any key to quit\r\n";

// The Windows name Wine gives a Linux path: Z: is the root.
std::string windowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

// The command of a process, other than this one, that holds path open; empty when none does.
std::string heldOpen(const std::string& path) {
    DIR* proc = opendir("/proc");
    std::string held;
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name == self || entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir) continue;
        while (dirent* fd = readdir(dir)) {
            char target[256];
            const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
                held = contents(std::string("/proc/") + entry->d_name + "/cmdline");
            }
        }
        closedir(dir);
    }
    closedir(proc);
    return held;
}

class InWineConsole : public ::testing::Test {
protected:
    // Wine keeps the display its first program of a prefix opened for as long as its server
    // runs: the suite has a server of its own, made after any other has ended, so that windows
    // go to this suite's display, and ended after it, so that later runs do not look for a
    // display that has gone.
    static void SetUpTestSuite() {
        if (wineProgram().empty() || xvfb.empty() || xdotool.empty()) return;
        display = std::make_unique<VirtualDisplay>(xvfb);  // one for the whole suite
        server = std::make_unique<WineServer>(display->name());
    }
    static void TearDownTestSuite() {
        server.reset();
        display.reset();
    }

    void SetUp() override {
        if (wineProgram().empty()) GTEST_SKIP() << "SKIPPED: wine is not installed";
        if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "SKIPPED: Xvfb or xdotool is not installed";
        if (!exists(exe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << exe;
        if (!exists(winePrefix() + "/system.reg")) GTEST_SKIP() << "SKIPPED: no Wine prefix (the wine tests make it)";
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
        char made[] = "/tmp/vestrel-console-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        folder = made;
        const std::string link = winePrefix() + "/dosdevices/com7";
        unlink(link.c_str());
        ASSERT_EQ(symlink(line.path().c_str(), link.c_str()), 0);
        std::ofstream(folder + "/run.bat", std::ios::binary)
            << "@echo off\r\ntitle " << windowTitle() << "\r\n" << windowsPath(exe) << " 19200 7 > " << windowsPath(folder + "/out.txt")
            << "\r\necho %ERRORLEVEL% > " << windowsPath(folder + "/status.txt") << "\r\n";
        // Now and then, on a loaded machine, Wine's console host shows nothing within a minute.
        // Starting it is not what this suite tests: it is tried once more, in a fresh server,
        // before the test gives up and says what each try showed.
        std::string tries;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            startConsole();
            if (outputHolds(title, 45s)) return;
            tries += "try " + std::to_string(attempt) + ": out.txt held \"" + contents(folder + "/out.txt") +
                     "\", the console " + (console->wait(0ms) == -1 ? "still ran" : "had ended") + " and wrote \"" +
                     console->output() + console->errors() + "\"\n";
            console.reset();
            server.reset();  // ends whatever the try left in the prefix
            server = std::make_unique<WineServer>(display->name());
            unlink((folder + "/out.txt").c_str());
        }
        FAIL() << tries;
    }

    void startConsole() {
        MonitorProcess::Options options;
        options.program = "/usr/bin/env";
        console = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"DISPLAY=" + display->name(), "WINEPREFIX=" + winePrefix(), "WINEDEBUG=-all",
                                     "wineconsole", "cmd", "/c", windowsPath(folder + "/run.bat")},
            terminal, options);
    }

    void TearDown() override {
        console.reset();
        for (const char* name : {"/run.bat", "/out.txt", "/status.txt"}) unlink((folder + name).c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }

    bool outputHolds(const std::string& text, std::chrono::milliseconds within) {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
            if (contents(folder + "/out.txt").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // This test's own console window: a console host left by an earlier test may still show
    // a window of the same program.
    std::string windowTitle() const { return folder.substr(folder.rfind('/') + 1); }

    // The status the batch file wrote, once vestrel.exe has ended; empty if it never did.
    std::string status(std::chrono::milliseconds within = 20s) {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
            const std::string written = contents(folder + "/status.txt");
            if (written.find("\r\n") != std::string::npos) return written.substr(0, written.find_first_of(" \r"));
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }

    // Types into this test's console window, as a user at the keyboard. The window may take a
    // moment to get its title. A key that ends the console closes the window, at times before
    // xdotool has sent all of it (a key's release, on a loaded machine): xdotool then fails
    // with BadWindow, and the key counts as typed, since the window went. It is never typed
    // twice into a window that took it.
    void type(const std::string& keys) {
        const std::string xdo = "DISPLAY=" + display->name() + " " + xdotool + " ";
        const auto window = [&] {
            const std::string found = shell(xdo + "search --name '" + windowTitle() + "' 2>/dev/null").output;
            return found.substr(0, found.find('\n'));
        };
        std::string id;
        for (auto end = std::chrono::steady_clock::now() + 60s; id.empty() && std::chrono::steady_clock::now() < end;) {
            id = window();
            if (id.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(id.empty()) << "no window titled " << windowTitle();
        const std::string command = xdo + "mousemove --window " + id + " 20 20 key --window " + id + " " + keys + " 2>/dev/null";
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (shell(command).status == 0 || window() != id) return;
            std::this_thread::sleep_for(200ms);  // the window is there and did not take the key
        }
        FAIL() << command;
    }

    static std::unique_ptr<WineServer> server;
    static std::unique_ptr<VirtualDisplay> display;
    PseudoTerminal terminal;
    PseudoTerminal line;
    std::string folder;
    std::unique_ptr<MonitorProcess> console;
};
std::unique_ptr<WineServer> InWineConsole::server;
std::unique_ptr<VirtualDisplay> InWineConsole::display;

TEST_F(InWineConsole, AKeyAfterAFrameEndsTheRunWithStatus0) {
    line.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
    ASSERT_TRUE(outputHolds("FE FE 94 E0 03 FD \r\n", 10s));
    type("x");
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(contents(folder + "/out.txt"), title + "FE FE 94 E0 03 FD \r\n\r\n");
}

// Frames keep coming while the key is typed: the run ends, and what was listed is the start
// of what was sent, whole bytes, then the line end at quitting.
TEST_F(InWineConsole, AKeyWhileFramesKeepArrivingEndsTheRunAfterAWholeBatch) {
    const std::string frame = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    std::atomic<bool> sending{true};
    std::size_t sent = 0;
    std::thread sender([&] {
        while (sending) {
            line.send(frame);
            ++sent;
            std::this_thread::sleep_for(3ms);
        }
    });
    ASSERT_TRUE(outputHolds("FD \r\nFE FE E0 94 03 00 40 07 14 00 FD \r\nFE", 10s));
    type("q");
    const std::string ended = status();
    sending = false;
    sender.join();
    EXPECT_EQ(ended, "0");
    const std::string output = contents(folder + "/out.txt");
    ASSERT_EQ(output.rfind(title, 0), 0u);
    ASSERT_GE(output.size(), title.size() + 2);
    EXPECT_EQ(output.substr(output.size() - 2), "\r\n");
    std::string listed;  // the listing back to bytes: every token whole
    const std::string tokens = output.substr(title.size(), output.size() - title.size() - 2);
    for (std::size_t at = 0; at < tokens.size();) {
        if (tokens.compare(at, 2, "\r\n") == 0) {
            at += 2;
            continue;
        }
        ASSERT_LE(at + 3, tokens.size()) << "a byte cut short at the end";
        ASSERT_EQ(tokens[at + 2], ' ');
        listed.push_back(static_cast<char>(std::stoi(tokens.substr(at, 2), nullptr, 16)));
        at += 3;
    }
    std::string all;
    for (std::size_t i = 0; i < sent; ++i) all += frame;
    EXPECT_GT(listed.size(), frame.size());
    EXPECT_EQ(all.substr(0, listed.size()), listed) << "listed bytes that were not sent";
    EXPECT_LT(listed.size(), all.size()) << "the run did not end while frames kept coming";
}

// Ctrl+C ends vestrel.exe at once by the console's own handling: no line end at quitting, and
// the port is free again. (The console's Ctrl+C reaches the batch file's cmd.exe too, which
// under Wine sometimes ends with it and sometimes writes 0: the status is not checked.)
TEST_F(InWineConsole, CtrlCEndsTheProcessAtOnceAndFreesThePort) {
    line.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
    ASSERT_TRUE(outputHolds("FE FE 94 E0 03 FD \r\n", 10s));
    type("ctrl+c");
    // Now and then Wine's console host (conhost.exe) is seen holding the line's descriptor
    // for a while after vestrel.exe has gone: Wine's own, and it goes with the console. What
    // must hold is that vestrel.exe itself is gone and does not keep the port.
    const auto ownHolder = [](const std::string& holder) {
        return !holder.empty() && holder.find("conhost.exe") == std::string::npos;
    };
    std::string holder = "?";
    for (int i = 0; i < 500 && ownHolder(holder); ++i) {
        holder = heldOpen(line.path());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(ownHolder(holder)) << "the port is still open: " << holder;
    EXPECT_EQ(contents(folder + "/out.txt"), title + "FE FE 94 E0 03 FD \r\n");
}

}  // namespace
