// A radio's serial port on the network, as many stations have it: ser2net exports a line on a
// TCP port, socat turns the TCP stream back into a pseudo-terminal, and Vestrel opens socat's
// link. Every byte arrives as sent, and when the remote end goes, so does the link.

#include "support/Loopback.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Does a program listen on the loopback's TCP port? Asked of the kernel, not by connecting,
// which would take ser2net's one connection for a while.
bool listensOn(int port) {
    std::ifstream table("/proc/net/tcp");
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;  // 0A: LISTEN
    }
    return false;
}

TEST(RemoteRadio, VestrelListsAPortOnTheNetworkByteForByteAndSaysWhenItIsGone) {
    if (!installed("ser2net") || !installed("socat")) GTEST_SKIP() << "SKIPPED: ser2net or socat is not installed";
    PseudoTerminal radio;  // its slave side is the serial port that ser2net exports
    termios raw{};
    tcgetattr(radio.slave(), &raw);
    cfmakeraw(&raw);
    tcsetattr(radio.slave(), TCSANOW, &raw);
    const int port = freePort();
    PseudoTerminal serverTerminal, socatTerminal, userTerminal;
    MonitorProcess ser2net({"-n", "-u", "-Y",
                            "connection: &radio#  accepter: tcp,127.0.0.1," + std::to_string(port) +
                                "#  connector: serialdev," + radio.path() + ",19200n81,local"},
                           serverTerminal, running("/usr/sbin/ser2net"));
    bool listening = false;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !(listening = listensOn(port)) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(listening) << ser2net.output() << ser2net.errors();

    const std::string link = temporaryPath("remote-radio");
    MonitorProcess socat({"pty,link=" + link + ",raw,echo=0", "tcp:127.0.0.1:" + std::to_string(port)},
                         socatTerminal, running("/usr/bin/socat"));
    ASSERT_TRUE(waitFor(link)) << socat.errors();
    MonitorProcess vestrel({"19200", link}, userTerminal);
    ASSERT_TRUE(vestrel.waitForOutput("Hit any key to quit\n"));
    // The whole way is up once a frame has come through; until then, ser2net drops what the
    // radio sends. Those sent meanwhile may all come through, late.
    const std::string hello = bytes({0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD});
    const std::string helloListed = "FE FE E0 94 FB FD \n";
    int hellos = 0;
    bool up = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !up && std::chrono::steady_clock::now() < end;) {
        radio.send(hello);
        ++hellos;
        up = vestrel.waitForOutput(helloListed, 500ms);
    }
    ASSERT_TRUE(up) << "nothing came through";

    std::string all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
    const std::string sent = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}) + all +
                             bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    radio.send(sent);
    std::string expected;
    static const char digits[] = "0123456789ABCDEF";
    for (const unsigned char byte : sent) {
        expected += {digits[byte >> 4], digits[byte & 15], ' '};
        if (byte == 0xFD) expected += '\n';
    }
    const std::string title = "Quendal Vestrel program August 2015\nOpened " + link + " at 19200\nHit any key to quit\n";
    ASSERT_TRUE(vestrel.waitForOutput(expected, 20s)) << vestrel.output();
    std::string greeted;  // the hellos that came through, then what was sent, as it was sent
    const std::string listed = vestrel.output();
    while (greeted.size() < hellos * helloListed.size() &&
           listed.compare(title.size() + greeted.size(), helloListed.size(), helloListed) == 0) {
        greeted += helloListed;
    }
    ASSERT_FALSE(greeted.empty()) << listed;
    EXPECT_EQ(listed, title + greeted + expected);

    // The remote end goes: socat ends and takes its link with it.
    ser2net.signal(SIGTERM);
    EXPECT_NE(socat.wait(10s), -1) << "socat is still running";
    EXPECT_FALSE(exists(link));
    userTerminal.send("q");
    const int status = vestrel.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(vestrel.output(), title + greeted + expected + "\n");

    MonitorProcess again({"19200", link}, userTerminal);
    EXPECT_EQ(again.wait(), 0);
    EXPECT_EQ(again.output(), "Message: ERROR: Could not open com port\n");
}

}  // namespace
