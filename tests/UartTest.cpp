// Vestrel on the kernel's real 16550 UART driver, in a small virtual machine. The guest's
// second UART is wired to a pseudo-terminal here; the guest's console comes back on QEMU's
// standard output, where its script reports each case behind an @@ marker.

#include "support/PseudoTerminal.h"
#include "support/VirtualMachine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string qemu = VESTREL_QEMU;  // empty when QEMU is not installed
const std::string kernel = VESTREL_KERNEL;  // the newest in /boot, unpacked
const std::string initramfs = VESTREL_INITRAMFS;

// One boot of the guest, shared by the tests: what its script reported.
class GuestRun {
public:
    static GuestRun& once() {
        static GuestRun run;
        return run;
    }

    std::string report(const std::string& marker) const { return reports->report(marker); }
    std::string listing;
    std::string console;
    std::string failure;

private:
    GuestRun() {
        VirtualMachine vm(qemu, kernel, initramfs,
                          {"-chardev", "pty,id=p1", "-serial", "chardev:p1"});
        const int line = vm.line("p1");
        if (line < 0) {
            failure = "QEMU did not say where the line is: " + vm.errors();
        } else if (!vm.waitForConsole("@@SEND", 120s)) {
            failure = "the guest did not get ready:\n" + vm.console();
        } else {
            const std::string frames =
                bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD, 0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00,
                       0x40, 0x07, 0x14, 0x00, 0xFD, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0xFF});
            if (::write(line, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) {
                failure = "could not write to the line";
            }
            if (!vm.waitForConsole("@@DONE", 120s)) failure = "the guest did not finish";
        }
        vm.wait(30s);
        console = vm.console();
        reports.emplace(console);
        listing = reports->section("LISTING");
    }

    std::optional<GuestReports> reports;
};

class RealUart : public ::testing::Test {
protected:
    void SetUp() override {
        if (qemu.empty()) GTEST_SKIP() << "SKIPPED: qemu-system-x86_64 is not installed";
        if (!readable(kernel)) GTEST_SKIP() << "SKIPPED: no kernel in /boot";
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

// vestrel-hub on the radio's port holds DTR and RTS down with --lines-down (a radio set to
// transmit on them stays quiet), and raises them as the monitor does without it.
TEST_F(RealUart, HubHoldsDtrAndRtsDownOnlyWithLinesDown) {
    EXPECT_EQ(guest.report("HUB-DOWN"), "DTR=0 RTS=0, radio on /dev/ttyS1 at 19200 baud") << guest.console;
    EXPECT_EQ(guest.report("HUB-UP"), "DTR=1 RTS=1, radio on /dev/ttyS1 at 19200 baud") << guest.console;
}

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
