// flrig, a rig-control program with CI-V drivers of its own, as a second real client of
// vestrel-sim --bus: set up as a user sets it up for an IC-7300, on a virtual X display,
// driven through its XML-RPC server; the bus recorded by Vestrel on another port and
// decoded afterwards.

#include "support/Eventually.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string decoder = VESTREL_DECODE;
const std::string flrigProgram = VESTREL_FLRIG;
const std::string xvfb = VESTREL_XVFB;
const std::string hubProgram = VESTREL_HUB;

// One XML-RPC call to flrig: the text of the first value of its answer (an empty string
// for none), or "ERROR: ..." when there was no answer.
std::string call(int port, const std::string& method, const std::string& parameter = {}) {
    const std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" +
                             (parameter.empty() ? "" : "<param><value>" + parameter + "</value></param>") +
                             "</params></methodCall>";
    const std::string request = "POST /RPC2 HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return "ERROR: no connection";
    }
    // The answer is whole when its body has the length its header gives.
    std::string reply;
    const auto end = steady_clock::now() + 5s;
    for (;;) {
        const std::size_t header = reply.find("\r\n\r\n");
        const std::size_t length = reply.find("Content-length: ") != std::string::npos
                                       ? reply.find("Content-length: ")
                                       : reply.find("Content-Length: ");
        if (header != std::string::npos && length != std::string::npos &&
            reply.size() >= header + 4 + std::stoul(reply.substr(length + 16))) {
            break;
        }
        pollfd readable{fd, POLLIN, 0};
        if (steady_clock::now() > end || poll(&readable, 1, 100) < 0) break;
        char chunk[4096];
        const ssize_t n = readable.revents ? read(fd, chunk, sizeof chunk) : 0;
        if (readable.revents && n <= 0) break;
        if (n > 0) reply.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    if (reply.find("<fault>") != std::string::npos) return "ERROR: fault: " + reply;
    const std::size_t value = reply.find("<value>");
    if (value == std::string::npos) return reply.find("<params") != std::string::npos ? "" : "ERROR: " + reply;
    // The value's text, inside its type's tags if it has them.
    std::size_t from = value + 7;
    const std::size_t to = reply.find("</value>", from);
    if (reply.compare(from, 1, "<") == 0) from = reply.find('>', from) + 1;
    const std::string text = reply.substr(from, to - from);
    return text.substr(0, text.find('<'));
}

std::string number(double value) { return "<double>" + std::to_string(value) + "</double>"; }
std::string integer(int value) { return "<i4>" + std::to_string(value) + "</i4>"; }
std::string text(const std::string& value) { return "<string>" + value + "</string>"; }

// flrig's settings as a user makes them for an IC-7300 on the port at 19200 baud, address 94,
// with echo, and PTT by CI-V. Without the version line flrig ignores the file.
void writeSettings(const std::string& home, const std::string& port, int xmlPort) {
    const std::string folder = home + "/.flrig";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const char* header = "; FLTK preferences file format 1.0\n; vendor: w1hkj.com\n; application: flrig\n\n[.]\n\n";
    std::ofstream(folder + "/flrig.prefs") << header << "xcvr_name:IC-7300\n";
    std::ofstream(folder + "/IC-7300.prefs") << header << "version:1.4.7\nxcvr_serial_port:" << port
                                             << "\ncomm_baudrate:6\ncomm_stopbits:1\ncomm_echo:1\ncivadr:148\n"
                                             << "ptt_via_cat:1\nxmlport:" << xmlPort << "\n";
}

class WithFlrig : public ::testing::Test {
protected:
    void SetUp() override {
        if (flrigProgram.empty()) GTEST_SKIP() << "SKIPPED: flrig is not installed";
        if (xvfb.empty()) GTEST_SKIP() << "SKIPPED: Xvfb is not installed";
        display = std::make_unique<VirtualDisplay>(xvfb);  // before any thread of the test runs
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
        for (const char* name : {"flrig", "monitor"}) {
            links.push_back(temporaryPath(std::string("flrig-bus-") + name));
        }
        MonitorProcess::Options running;
        running.program = simulator;
        // The radio as it comes, transceive on: flrig writes without listening first, and its
        // requests meet no broadcast only because the radio keeps them for a quiet wire.
        bus = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"--bus", "--link", links[0], "--link", links[1]}, busTerminal, running);
        for (const std::string& link : links) ASSERT_TRUE(waitFor(link)) << bus->errors();

        capture = temporaryPath("flrig-bus.txt");
        std::ofstream{capture};
        MonitorProcess::Options toFile;
        toFile.outputFile = capture.c_str();
        vestrel = std::make_unique<MonitorProcess>(std::vector<std::string>{"19200", links[1]}, userTerminal, toFile);

        home = temporaryPath("flrig-home");
        xmlPort = freePort();
        writeSettings(home, portForFlrig(), xmlPort);
        MonitorProcess::Options env;
        env.program = "/usr/bin/env";
        flrig = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"HOME=" + home, "DISPLAY=" + display->name(), flrigProgram}, flrigTerminal, env);
        // Until it has read the radio, flrig serves nothing.
        ASSERT_TRUE(eventually([&] { return call(xmlPort, "rig.get_xcvr") == "IC-7300"; }, 20s))
            << "flrig's XML-RPC server did not answer: " << call(xmlPort, "rig.get_xcvr") << "\n"
            << flrig->output() << flrig->errors() << "\nIts log:\n" << contents(home + "/.flrig/debug_log.txt");
        ASSERT_TRUE(eventually([&] { return call(xmlPort, "rig.get_vfoA") == "14074000"; }, 10s));
    }

    void TearDown() override {
        if (flrig) {
            flrig->signal(SIGTERM);
            flrig->wait(5s);
        }
        flrig.reset();
        display.reset();
        if (vestrel) userTerminal.send("q");
        vestrel.reset();
        if (bus) {
            bus->signal(SIGTERM);
            const int status = bus->wait(5s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (!home.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + home + "'").c_str()), 0);
        }
        if (!capture.empty()) std::remove(capture.c_str());
    }

    // The port flrig opens as its radio's: the bus's own, unless a fixture puts a hub between.
    virtual std::string portForFlrig() { return links[0]; }

    // flrig shows what it last read from the radio; it reads the VFOs several times a second.
    void expectShown(const std::string& method, const std::string& value) {
        EXPECT_TRUE(eventually([&] { return call(xmlPort, method) == value; }, 5s))
            << method << " gives " << call(xmlPort, method) << ", not " << value;
    }

    PseudoTerminal busTerminal, userTerminal, flrigTerminal;
    std::unique_ptr<MonitorProcess> bus, vestrel, flrig;
    std::unique_ptr<VirtualDisplay> display;
    std::vector<std::string> links;
    std::string capture, home;
    int xmlPort = 0;
};

// Reads, sets, VFO B, swap, split and PTT through flrig, as in its window; then the bus as
// Vestrel heard it: no jam, every request answered, and NG only for the one thing an IC-7300
// cannot do (tune 144 MHz).
TEST_F(WithFlrig, ReadsSetsSwapsSplitsAndKeysWithEveryRequestAnsweredOnAQuietBus) {
    EXPECT_EQ(call(xmlPort, "rig.get_modeA"), "USB");
    EXPECT_EQ(call(xmlPort, "rig.get_vfoB"), "7074000");

    call(xmlPort, "rig.set_vfoA", number(14200000));
    call(xmlPort, "rig.set_modeA", text("USB"));
    call(xmlPort, "rig.set_vfoB", number(7100000));
    call(xmlPort, "rig.set_modeB", text("LSB"));
    expectShown("rig.get_vfoA", "14200000");
    expectShown("rig.get_vfoB", "7100000");
    expectShown("rig.get_modeB", "LSB");

    call(xmlPort, "rig.swap");
    expectShown("rig.get_vfoA", "7100000");
    expectShown("rig.get_modeA", "LSB");
    expectShown("rig.get_vfoB", "14200000");
    expectShown("rig.get_modeB", "USB");

    call(xmlPort, "rig.set_vfoA", number(144300000));  // the radio says NG and keeps 7.1 MHz
    std::this_thread::sleep_for(500ms);
    expectShown("rig.get_vfoA", "7100000");

    call(xmlPort, "rig.set_split", integer(1));
    expectShown("rig.get_split", "1");
    call(xmlPort, "rig.set_split", integer(0));
    expectShown("rig.get_split", "0");
    call(xmlPort, "rig.set_ptt", integer(1));
    expectShown("rig.get_ptt", "1");
    call(xmlPort, "rig.set_ptt", integer(0));
    expectShown("rig.get_ptt", "0");

    flrig->signal(SIGTERM);
    flrig->wait(5s);
    flrig.reset();
    // Vestrel is ended once the bus has answered flrig's last request, and broadcast what
    // it had to.
    EXPECT_TRUE(listingSettles([&] { return contents(capture); }));
    userTerminal.send("q");
    ASSERT_EQ(vestrel->wait(), 0);
    vestrel.reset();

    const ShellRun decoded = shell("'" + decoder + "' --json --summary '" + capture + "'");
    ASSERT_NE(decoded.output.find("{\"kind\":\"summary\""), std::string::npos) << decoded.output;
    const std::string summary = decoded.output.substr(decoded.output.rfind("{\"kind\":\"summary\""));
    EXPECT_NE(summary.find("\"jams\":0,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"unanswered\":{},\"unasked\":{}"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"noise_bytes\":0,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"requests\":{\"E0\":"), std::string::npos) << summary;

    // Each NG answers a request to tune 144.300 MHz; each jam is shown with what led to it.
    std::string lastRequest;
    std::vector<std::string> lines;
    int refused = 0;
    for (std::size_t at = 0, end; (end = decoded.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = decoded.output.substr(at, end - at);
        lines.push_back(line);
        if (line.find("{\"kind\":\"jam\"") == 0) {
            std::string before;
            for (std::size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i) before += lines[i] + "\n";
            ADD_FAILURE() << "a jam:\n" << before;
        }
        if (line.find("\"role\":\"request\"") != std::string::npos) lastRequest = line;
        if (line.find("\"reply\":\"NG\"") == std::string::npos) continue;
        ++refused;
        EXPECT_NE(lastRequest.find("\"frequency_hz\":144300000"), std::string::npos)
            << "NG to " << lastRequest;
    }
    EXPECT_GE(refused, 1) << "the radio took 144.300 MHz";
    // The radio's state from confirmed frames only: never the refused 144.300 MHz, and at the
    // end what flrig shows, VFO A at 7.1 MHz in LSB, split and PTT off.
    std::string lastRadio;
    for (const std::string& line : lines) {
        if (line.rfind("{\"kind\":\"radio\",\"address\":\"94\"", 0) != 0) continue;
        EXPECT_EQ(line.find("\"frequency_hz\":144300000"), std::string::npos) << line;
        lastRadio = line;
    }
    EXPECT_NE(lastRadio.find("\"frequency_hz\":7100000,\"mode\":\"LSB\""), std::string::npos) << lastRadio;
    EXPECT_NE(lastRadio.find("\"ptt\":false"), std::string::npos) << lastRadio;
    EXPECT_NE(lastRadio.find("\"split\":false"), std::string::npos) << lastRadio;
    EXPECT_NE(decoded.output.find("\"role\":\"broadcast\",\"frequency_hz\":7100000"), std::string::npos)
        << "no broadcast reached the bus whole";
}

// flrig and rigctl at once through vestrel-hub on the bus's port: each sees the other's sets
// in its own reads, and every request of either is answered.
class WithFlrigThroughHub : public WithFlrig {
protected:
    std::string portForFlrig() override {
        hubLinks = {temporaryPath("hub-flrig"), temporaryPath("hub-rigctl")};
        MonitorProcess::Options running;
        running.program = hubProgram;
        hub = std::make_unique<MonitorProcess>(
            std::vector<std::string>{"19200", links[0], "--link", hubLinks[0], "--link", hubLinks[1]}, hubTerminal,
            running);
        for (const std::string& link : hubLinks) EXPECT_TRUE(waitFor(link)) << hub->errors();
        return hubLinks[0];
    }
    void SetUp() override {
        if (!installed("rigctl")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
        WithFlrig::SetUp();
    }
    void TearDown() override {
        WithFlrig::TearDown();
        if (hub) {
            hub->signal(SIGTERM);
            const int status = hub->wait(10s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << hub->errors();
        }
    }
    ShellRun rigctl(const std::string& commands) {
        return shell("timeout 60 rigctl -m 3073 -r " + hubLinks[1] + " -s 19200 " + commands + " 2>/dev/null");
    }

    PseudoTerminal hubTerminal;
    std::unique_ptr<MonitorProcess> hub;
    std::vector<std::string> hubLinks;
};

TEST_F(WithFlrigThroughHub, FlrigAndRigctlShareTheRadioEachAnswerToItsAsker) {
    call(xmlPort, "rig.set_vfoA", number(14200000));
    expectShown("rig.get_vfoA", "14200000");
    EXPECT_EQ(rigctl("f").output, "14200000\n");
    // While flrig polls the radio several times a second.
    EXPECT_EQ(rigctl("F 7050000 f M LSB 2400 m f").output, "7050000\nLSB\n2400\n7050000\n");
    expectShown("rig.get_vfoA", "7050000");
    expectShown("rig.get_modeA", "LSB");
    call(xmlPort, "rig.set_vfoA", number(21074000));
    expectShown("rig.get_vfoA", "21074000");
    EXPECT_EQ(rigctl("f").output, "21074000\n");

    flrig->signal(SIGTERM);
    flrig->wait(5s);
    flrig.reset();
    hub->signal(SIGTERM);
    ASSERT_NE(hub->wait(10s), -1);
    const std::string summary = hub->errors();
    hub.reset();
    int programs = 0;
    for (const std::string& line : lines(summary)) {
        if (line.find(" requests, ") == std::string::npos) continue;
        ++programs;
        EXPECT_NE(line.find(", 0 without answer"), std::string::npos) << line;
    }
    EXPECT_EQ(programs, 2) << summary;
}

}  // namespace
