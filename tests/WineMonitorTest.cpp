// The Windows build run under Wine: vestrel.exe with a COM port that Wine maps onto a Linux
// pseudo-terminal, and vestrel-decode.exe on a listing file and behind a pipe. Wine's terminal
// console does not pass key presses to the program, so vestrel.exe's runs here end by
// terminating it; the key is tested on the native build.

#include "support/Files.h"
#include "support/KernelTermios.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string exe = VESTREL_WINDOWS_EXE;
const std::string decodeExe = VESTREL_WINDOWS_DECODE_EXE;

const std::string usage =
    "Quendal Vestrel program\r\nVestrel baudrate comPort#\r\nVestrel 9600 6\r\n";

// Wine's COM ports are links in the prefix: COMn is dosdevices/comn.
void mapComPort(int number, const std::string& device) {
    const std::string link = winePrefix() + "/dosdevices/com" + std::to_string(number);
    unlink(link.c_str());
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0) << link;
}

class UnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (wineProgram().empty()) GTEST_SKIP() << "SKIPPED: wine is not installed";
        if (!exists(exe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << exe;
        ASSERT_TRUE(exists(winePrefix() + "/dosdevices")) << "Wine did not make its prefix";
    }

    static std::vector<std::string> command(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{winePrefix(), exe};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    static MonitorProcess::Options options(const std::string& workingDirectory = "") {
        MonitorProcess::Options runUnderWine;
        runUnderWine.program = wineRun();
        runUnderWine.workingDirectory = workingDirectory;
        return runUnderWine;
    }

    // Runs vestrel.exe to its end, which it reaches by itself.
    std::string runToEnd(const std::vector<std::string>& arguments, int expectedStatus,
                         const std::string& workingDirectory = "") {
        MonitorProcess vestrel(command(arguments), terminal, options(workingDirectory));
        const int status = vestrel.wait(std::chrono::seconds(60));
        EXPECT_TRUE(WIFEXITED(status)) << status << vestrel.errors();
        EXPECT_EQ(WEXITSTATUS(status), expectedStatus) << vestrel.errors();
        return vestrel.output();
    }

    PseudoTerminal terminal;
    PseudoTerminal line;
};

TEST_F(UnderWine, WrongArgumentCountShowsUsageWithCrLfAndStatus44) {
    EXPECT_EQ(runToEnd({}, 44), usage);
    EXPECT_EQ(runToEnd({"9600", "7", "8"}, 44), usage);
}

TEST_F(UnderWine, WildcardsAreExpandedBeforeTheArgumentsAreCounted) {
    char folder[] = "/tmp/vestrel-wild-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const char* name : {"/a.log", "/b.log"}) std::ofstream(folder + std::string(name));
    EXPECT_EQ(runToEnd({"9600", "*.log"}, 44, folder), usage);
    for (const char* name : {"/a.log", "/b.log"}) unlink((folder + std::string(name)).c_str());
    rmdir(folder);
}

TEST_F(UnderWine, MissingPortGivesTheOpenError) {
    unlink((winePrefix() + "/dosdevices/com99").c_str());
    EXPECT_EQ(runToEnd({"9600", "99"}, 0), "Message: ERROR: Could not open com port\r\n");
}

TEST_F(UnderWine, DeviceThatIsNoSerialPortGivesTheTimeOutsError) {
    mapComPort(8, "/dev/null");
    EXPECT_EQ(runToEnd({"9600", "8"}, 0), "Message: ERROR: Could not set com port time-outs\r\n");
}

TEST_F(UnderWine, ListsFramesWithCrLfAndConfiguresTheLine) {
    mapComPort(7, line.path());
    MonitorProcess vestrel(command({"19200", "7"}), terminal, options());
    const std::string title =
        "Quendal Vestrel program August 2015\r\nOpened COM7 at 19200\r\nHit any key to quit\r\n";
    ASSERT_TRUE(vestrel.waitForOutput(title, std::chrono::seconds(60))) << vestrel.output();

    termios settings{};
    ASSERT_EQ(tcgetattr(line.slave(), &settings), 0);
    EXPECT_EQ(kernelOutputRate(line.slave()), 19200u);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);

    line.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
    line.send(bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x60, 0x28, 0x14, 0x00, 0xFD}));
    line.send(bytes({0x00, 0x0A, 0x11, 0x13, 0x1A}));  // NUL, LF, XON, XOFF, Ctrl+Z: just bytes
    const std::string listing =
        "FE FE 94 E0 03 FD \r\nFE FE E0 94 03 00 60 28 14 00 FD \r\n00 0A 11 13 1A ";
    EXPECT_TRUE(vestrel.waitForOutput(title + listing, std::chrono::seconds(10)))
        << vestrel.output();
    vestrel.signal(SIGTERM);
    EXPECT_NE(vestrel.wait(std::chrono::seconds(20)), -1);
    EXPECT_EQ(vestrel.output(), title + listing);
}

// A quiet line lists nothing, and the first frame after the quiet is still listed: the
// waits between looks at an idle port neither invent bytes nor lose the next ones. What the
// idle monitor costs in CPU is measured by bench/ (vestrel-wine-bench), not asserted here.
TEST_F(UnderWine, AnIdleLineListsNothingAndTheNextFrameComes) {
    mapComPort(7, line.path());
    MonitorProcess vestrel(command({"19200", "7"}), terminal, options());
    const std::string title =
        "Quendal Vestrel program August 2015\r\nOpened COM7 at 19200\r\nHit any key to quit\r\n";
    ASSERT_TRUE(vestrel.waitForOutput(title, std::chrono::seconds(60))) << vestrel.output();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(vestrel.output(), title);
    line.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
    EXPECT_TRUE(vestrel.waitForOutput(title + "FE FE 94 E0 03 FD \r\n", std::chrono::seconds(5)))
        << vestrel.output();
    vestrel.signal(SIGTERM);
    EXPECT_NE(vestrel.wait(std::chrono::seconds(20)), -1);
    EXPECT_EQ(vestrel.output(), title + "FE FE 94 E0 03 FD \r\n");
}

// A listing as vestrel.exe writes it (CR LF), with its title lines.
const std::string windowsListing =
    "Quendal Vestrel program August 2015\r\nOpened COM7 at 19200\r\nHit any key to quit\r\n"
    "FE FE 94 E0 03 FD \r\nFE FE E0 94 03 00 60 28 14 00 FD \r\nFE FE 94 E0 1C 00 01 FD \r\n"
    "FE FE E0 94 FB FD \r\n\r\n";
const std::string decodedListing =
    "note: Quendal Vestrel program August 2015\r\nnote: Opened COM7 at 19200\r\n"
    "note: Hit any key to quit\r\n"
    "E0 controller > 94 IC-7300: 03 read operating frequency\r\n"
    "94 IC-7300 > E0 controller: 03 operating frequency 14.286.000 MHz\r\n"
    "E0 controller > 94 IC-7300: 1C 00 set PTT on (transmit)\r\n"
    "94 IC-7300 > E0 controller: FB OK\r\n";

TEST_F(UnderWine, DecoderReadsAListingFile) {
    if (!exists(decodeExe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << decodeExe;
    const std::string file = "/tmp/vestrel-wine-" + std::to_string(getpid()) + ".txt";
    std::ofstream(file, std::ios::binary) << windowsListing;
    MonitorProcess decoder({winePrefix(), decodeExe, file}, terminal, options());
    const int status = decoder.wait(std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << decoder.errors();
    EXPECT_EQ(decoder.output(), decodedListing);
    unlink(file.c_str());
}

TEST_F(UnderWine, DecoderReadsAPipeAndSaysWhatItSkipped) {
    if (!exists(decodeExe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << decodeExe;
    MonitorProcess::Options shell;
    shell.program = "/bin/sh";
    MonitorProcess decoder({"-c", "printf 'FE FE 94 E0 03 FD \\r\\nFE FE E0 94 0 FD \\r\\n' | '" + wineRun() +
                                      "' '" + winePrefix() + "' '" + decodeExe + "' --json --summary"},
                           terminal, shell);
    const int status = decoder.wait(std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << decoder.errors();
    EXPECT_NE(decoder.output().find("{\"kind\":\"frame\",\"from\":\"E0\",\"to\":\"94\",\"command\":\"03\""
                                    ",\"data\":\"\",\"meaning\":\"read operating frequency\""),
              std::string::npos)
        << decoder.output();
    EXPECT_NE(decoder.output().find("{\"kind\":\"summary\",\"frames\":1,"), std::string::npos)
        << decoder.output();
    EXPECT_NE(decoder.errors().find("standard input: line 2, column 13: \"0\""), std::string::npos)
        << decoder.errors();
}

// --html keeps its events in the temporary folder under a name of its own, removed when it
// closes: a file at FILE.events stays as it was, and nothing is left behind.
TEST_F(UnderWine, DecoderWritesAPageAndTouchesNoOtherFile) {
    if (!exists(decodeExe)) GTEST_SKIP() << "SKIPPED: no Windows build at " << decodeExe;
    const std::string folder = "/tmp/vestrel-wine-" + std::to_string(getpid()) + "-page";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/listing.txt", std::ios::binary) << windowsListing;
    std::ofstream(folder + "/page.html.events", std::ios::binary) << "a file of its own\n";
    MonitorProcess decoder({winePrefix(), decodeExe, "--html", folder + "/page.html", folder + "/listing.txt"}, terminal,
                           options());
    const int status = decoder.wait(std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << decoder.errors();
    std::ifstream page(folder + "/page.html", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("\"count\":9,"), std::string::npos) << "three notes, four frames and two radio events";
    std::ifstream kept(folder + "/page.html.events", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "a file of its own\n");
    const ShellRun left = shell("ls -A '" + folder + "'; find '" + winePrefix() + "/drive_c/users' -name 'vestrel-decode-*'");
    EXPECT_EQ(left.output, "listing.txt\npage.html\npage.html.events\n");
    shell("rm -r '" + folder + "'");
}

}  // namespace
