// Vestrel on the kernel's real 16550 UART driver, in a small virtual machine. The guest's
// second UART is wired to a pseudo-terminal here; the guest's console comes back on QEMU's
// standard output, where its script reports each case behind an @@ marker.

#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string qemu = VESTREL_QEMU;  // empty when QEMU is not installed
const std::string initramfs = VESTREL_INITRAMFS;

// The newest installed kernel, or empty.
std::string kernel() {
    std::string newest;
    if (DIR* boot = opendir("/boot")) {
        while (dirent* entry = readdir(boot)) {
            const std::string name = entry->d_name;
            if (name.rfind("vmlinuz-", 0) == 0 && name > newest) newest = name;
        }
        closedir(boot);
    }
    return newest.empty() ? "" : "/boot/" + newest;
}

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// One boot of the guest, shared by the tests: what its script reported, marker by marker.
class GuestRun {
public:
    static GuestRun& once() {
        static GuestRun run;
        return run;
    }

    std::string report(const std::string& marker) const {
        const auto found = reports.find(marker);
        return found == reports.end() ? "(no report)" : found->second;
    }
    std::string listing;
    std::string console;
    std::string failure;

private:
    GuestRun() {
        PseudoTerminal terminal;
        MonitorProcess::Options options;
        options.program = qemu;
        MonitorProcess vm({"-accel", "tcg", "-m", "256", "-nographic", "-no-reboot",
                           "-kernel", kernel(), "-initrd", initramfs, "-append",
                           "console=ttyS0 loglevel=1 panic=-1", "-chardev", "pty,id=p1",
                           "-serial", "mon:stdio", "-serial", "chardev:p1"},
                          terminal, options);
        // "char device redirected to /dev/pts/N (label p1)"
        std::smatch found;
        const std::regex redirected("redirected to (/dev/pts/[0-9]+) \\(label p1\\)");
        for (int i = 0; i < 2000; ++i) {
            const std::string said = vm.output() + vm.errors();
            if (std::regex_search(said, found, redirected)) break;
            std::this_thread::sleep_for(5ms);
        }
        if (found.empty()) {
            failure = "QEMU did not say where the line is: " + vm.errors();
            return;
        }
        // The host end stays open from now on (QEMU drops what is written before), raw, so
        // that the bytes reach the guest as written.
        const int line = ::open(found[1].str().c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        tcgetattr(line, &raw);
        cfmakeraw(&raw);
        tcsetattr(line, TCSANOW, &raw);

        if (!vm.waitForOutput("@@SEND", 120s)) {
            failure = "the guest did not get ready:\n" + vm.output();
        } else {
            const std::string frames =
                bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD, 0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00,
                       0x40, 0x07, 0x14, 0x00, 0xFD, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0xFF});
            if (::write(line, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) {
                failure = "could not write to the line";
            }
            if (!vm.waitForOutput("@@DONE", 120s)) failure = "the guest did not finish";
        }
        vm.wait(30s);
        ::close(line);
        console = withoutCarriageReturns(vm.output());
        const std::size_t begin = console.find("@@LISTING-BEGIN\n");
        const std::size_t end = console.find("@@LISTING-END");
        if (begin != std::string::npos && end != std::string::npos) {
            listing = console.substr(begin + 16, end - begin - 16);
        }
        const std::regex reportLine("@@([A-Z]+)( [0-9]+)? ?([^\n]*)");
        for (auto it = std::sregex_iterator(console.begin(), console.end(), reportLine);
             it != std::sregex_iterator(); ++it) {
            reports[(*it)[1].str() + (*it)[2].str()] = (*it)[3].str();
        }
    }

    std::map<std::string, std::string> reports;
};

class RealUart : public ::testing::Test {
protected:
    void SetUp() override {
        if (qemu.empty()) GTEST_SKIP() << "SKIPPED: qemu-system-x86_64 is not installed";
        if (!readable(kernel())) GTEST_SKIP() << "SKIPPED: no kernel in /boot";
        if (!readable(initramfs)) GTEST_SKIP() << "SKIPPED: no initramfs (busybox-static missing)";
        ASSERT_EQ(GuestRun::once().failure, "") << GuestRun::once().console;
    }
    const GuestRun& guest = GuestRun::once();
};

TEST_F(RealUart, OpensWithoutCarrierAndListsFramesByteForByte) {
    EXPECT_EQ(guest.listing,
              "Quendal Vestrel program August 2015\nOpened /dev/ttyS1 at 19200\n"
              "Hit any key to quit\nFE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n"
              "00 0A 0D 11 13 FF ")
        << guest.console;
}

TEST_F(RealUart, RaisesDtrAndRts) { EXPECT_EQ(guest.report("MODEM"), "DTR=1 RTS=1"); }

TEST_F(RealUart, SecondMonitorGetsTheOpenErrorAndThePortIsReleasedAfterwards) {
    EXPECT_EQ(guest.report("SECOND"), "Message: ERROR: Could not open com port");
    EXPECT_EQ(guest.report("REOPEN"), "ok");
}

TEST_F(RealUart, LeavesTheLineRaw8N1WithoutFlowControl) {
    const std::string settings = " " + guest.report("STTY") + " ";
    for (const char* setting : {"speed 19200 baud", " cs8 ", " -parenb ", " -cstopb ", " -crtscts ",
                                " clocal ", " cread ", " -ixon ", " -ixoff ", " -icanon ",
                                " -echo ", " -isig ", " -opost ", " -icrnl "}) {
        EXPECT_NE(settings.find(setting), std::string::npos) << setting << " in" << settings;
    }
}

TEST_F(RealUart, OpensAtRatesTheUartCanDoAndRefusesTheOthers) {
    const std::string refused = "Message: ERROR: Could not set com port parameters|";
    for (const char* rate : {"9600", "19200", "115200"}) {
        EXPECT_EQ(guest.report(std::string("RATE ") + rate),
                  std::string("Quendal Vestrel program August 2015|Opened /dev/ttyS1 at ") + rate +
                      "|")
            << rate;
    }
    for (const char* rate : {"230400", "921600", "0"}) {
        EXPECT_EQ(guest.report(std::string("RATE ") + rate), refused) << rate;
    }
}

}  // namespace
