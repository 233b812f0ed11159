// A radio's serial port on the network, as many stations have it: ser2net exports a line on a
// TCP port, socat turns the TCP stream back into a pseudo-terminal, and Vestrel opens socat's
// link. Every byte arrives as sent, and when the remote end goes, so does the link.

#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A TCP port on the loopback that nobody listens on just now.
int freePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

MonitorProcess::Options running(const std::string& program) {
    MonitorProcess::Options options;
    options.program = program;
    return options;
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
    for (int i = 0; i < 200 && !(listening = accepts(port)); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(listening) << ser2net.output() << ser2net.errors();
    std::this_thread::sleep_for(100ms);  // ser2net has let the probe go

    const std::string link = temporaryPath("remote-radio");
    MonitorProcess socat({"pty,link=" + link + ",raw,echo=0", "tcp:127.0.0.1:" + std::to_string(port)},
                         socatTerminal, running("/usr/bin/socat"));
    ASSERT_TRUE(waitFor(link)) << socat.errors();
    MonitorProcess vestrel({"19200", link}, userTerminal);
    ASSERT_TRUE(vestrel.waitForOutput("Hit any key to quit\n"));
    std::this_thread::sleep_for(200ms);  // the TCP connection is up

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
    EXPECT_TRUE(vestrel.waitForOutput(title + expected, 10s)) << vestrel.output();

    // The remote end goes: socat ends and takes its link with it.
    ser2net.signal(SIGTERM);
    EXPECT_NE(socat.wait(10s), -1) << "socat is still running";
    EXPECT_FALSE(exists(link));
    userTerminal.send("q");
    const int status = vestrel.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(vestrel.output(), title + expected + "\n");

    MonitorProcess again({"19200", link}, userTerminal);
    EXPECT_EQ(again.wait(), 0);
    EXPECT_EQ(again.output(), "Message: ERROR: Could not open com port\n");
}

}  // namespace
