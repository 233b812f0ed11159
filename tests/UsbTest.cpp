// Vestrel on a real USB serial driver: QEMU's FTDI adapter on an xHCI controller, driven in a
// small virtual machine by the kernel's own ftdi_sio and usbserial modules. The adapter's far
// end is a pseudo-terminal here. The guest's script runs the cases and asks, on the console,
// for bytes to be written, for the adapter to be pulled out (device_del in QEMU's monitor) and
// plugged back in (device_add); the tests read its reports.

#include "support/PseudoTerminal.h"
#include "support/VirtualMachine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string qemu = VESTREL_QEMU;  // empty when QEMU is not installed
const std::string kernel = VESTREL_KERNEL;  // the newest in /boot, unpacked
const std::string initramfs = VESTREL_INITRAMFS;
const std::string adapterDevice = "usb-serial,chardev=adapter,id=ftdi";
const std::string anotherAdapter = "usb-serial,chardev=another,id=ftdi2";

// Two frames, then every byte value.
std::string traffic() {
    std::string all = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD, 0xFE, 0xFE, 0xE0, 0x94, 0x03,
                             0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
    return all;
}

// What Vestrel lists for traffic(), each byte as two digits and a blank, a line end after FD.
std::string trafficListing() {
    std::string listing = "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n";
    for (int value = 0; value < 256; ++value) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", value);
        listing += pair;
        if (value == 0xFD) listing += '\n';
    }
    return listing;
}

// A whole run that a key ended: the title, everything listed, the line end at quitting.
std::string wholeRun(const std::string& rate, const std::string& port = "/dev/ttyUSB0") {
    return "Quendal Vestrel program August 2015\nOpened " + port + " at " + rate +
           "\nHit any key to quit\n" + trafficListing() + "\n";
}

const std::string openError = "Message: ERROR: Could not open com port";

// One boot of the guest, shared by the tests, answering its script's questions.
class GuestRun {
public:
    static GuestRun& once() {
        static GuestRun run;
        return run;
    }

    std::string report(const std::string& key) const { return reports->report(key); }
    std::string section(const std::string& name) const { return reports->section(name); }
    std::string console;
    std::string failure;
    std::string monitorSaid;  // QEMU's monitor on device_del and device_add

private:
    GuestRun() {
        VirtualMachine vm(qemu, kernel, initramfs,
                          {"-device", "qemu-xhci,id=xhci", "-chardev", "pty,id=adapter",
                           "-device", adapterDevice, "-chardev", "pty,id=another"});
        // QEMU attaches the adapter once the far end is open.
        const int line = vm.line("adapter");
        if (line < 0 || vm.line("another") < 0) {
            failure = "QEMU did not say where the adapters' lines are: " + vm.errors();
        }
        const auto start = std::chrono::steady_clock::now();
        const auto since = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        vm.waitForConsole("@@BOOTED", 120s);
        const double booted = since();
        for (std::string question; failure.empty() && !(question = vm.nextQuestion(60s)).empty();) {
            if (question == "SEND frames") {
                const std::string sent = traffic();
                if (::write(line, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
                    failure = "could not write to the adapter's line";
                }
                vm.answer(std::to_string(sent.size()));
            } else if (question == "UNPLUG") {
                monitorSaid += vm.monitorCommand("device_del ftdi");
                vm.answer("unplugged");
            } else if (question == "PLUG") {
                monitorSaid += vm.monitorCommand("device_add " + adapterDevice);
                vm.answer("plugged");
            } else if (question == "PLUG-ANOTHER") {
                monitorSaid += vm.monitorCommand("device_add " + anotherAdapter);
                vm.answer("plugged");
            } else {
                failure = "the guest asked for what the test does not know: " + question;
            }
        }
        if (failure.empty() && !vm.waitForConsole("@@DONE", 30s)) {
            failure = "the guest did not finish";
        }
        const double done = since();
        vm.wait(30s);
        console = vm.console();
        reports.emplace(console);
        // For the record of the tier's time: when the guest was up and done, by the host's
        // clock and by its own.
        std::printf("guest: booted after %.1f s (%s), done after %.1f s (%s), off after %.1f s\n",
                    booted, report("BOOTED").c_str(), done, report("DONE").c_str(), since());
    }

    std::optional<GuestReports> reports;
};

class UsbAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        if (qemu.empty()) GTEST_SKIP() << "SKIPPED: qemu-system-x86_64 is not installed";
        if (!readable(kernel)) GTEST_SKIP() << "SKIPPED: no kernel in /boot";
        if (!readable(initramfs)) {
            GTEST_SKIP() << "SKIPPED: no USB guest initramfs (busybox-static or the kernel's "
                            "ftdi_sio module missing)";
        }
        ASSERT_EQ(guest.failure, "") << guest.console;
        ASSERT_EQ(guest.report("NO-ADAPTER"), "(no report)") << guest.console;
    }
    const GuestRun& guest = GuestRun::once();
};

TEST_F(UsbAdapter, ListsFramesAndEveryByteValueByteForByteAtTheUsualRates) {
    // 19200 names the port ttyUSB0, 9600 a link to it, the others /dev/ttyUSB0.
    const std::string link = "/dev/serial/by-path/pci-0000:00:04.0-usb-0:1:1.0-port0";
    for (const char* rate : {"4800", "9600", "19200", "115200"}) {
        const std::string port = std::string(rate) == "9600" ? link : "/dev/ttyUSB0";
        EXPECT_EQ(guest.section(std::string("OUTPUT-RATE-") + rate), wholeRun(rate, port))
            << rate;
        EXPECT_EQ(guest.report(std::string("STATUS-RATE-") + rate), "status 0, modes kept") << rate;
    }
    EXPECT_EQ(guest.report("LOST"), "(no report)");
}

// Unlike a pseudo-terminal, which keeps them for the next reader.
TEST_F(UsbAdapter, BytesThatCameWhileThePortWasClosedAreDroppedAtTheOpen) {
    EXPECT_EQ(guest.section("OUTPUT-STALE"), wholeRun("19200"));
}

TEST_F(UsbAdapter, RaisesDtrAndRtsAsTheDriverReportsThem) {
    EXPECT_EQ(guest.report("MODEM"), "DTR=1 RTS=1");
}

TEST_F(UsbAdapter, SecondMonitorGetsTheOpenError) { EXPECT_EQ(guest.report("SECOND"), openError); }

TEST_F(UsbAdapter, LeavesTheLineRaw8N1WithoutFlowControl) {
    const std::string settings = " " + guest.report("STTY") + " ";
    for (const char* setting : {"speed 19200 baud", " cs8 ", " -parenb ", " -cstopb ", " -crtscts ",
                                " clocal ", " cread ", " -ixon ", " -ixoff ", " -icanon ",
                                " -echo ", " -isig ", " -opost ", " -icrnl "}) {
        EXPECT_NE(settings.find(setting), std::string::npos) << setting << " in" << settings;
    }
}

// ftdi_sio reports the rate asked for whenever its divisor gets near it, so Vestrel's read
// back cannot see the difference; beyond the chip's 3 Mbaud the driver falls back to 9600,
// which the read back does see.
TEST_F(UsbAdapter, InexactRatesReadBackAsAskedAndImpossibleOnesAreRefused) {
    EXPECT_EQ(guest.report("INEXACT 12345"),
              "Quendal Vestrel program August 2015|Opened /dev/ttyUSB0 at 12345| driver 12345");
    EXPECT_EQ(guest.report("INEXACT 2900000"),
              "Quendal Vestrel program August 2015|Opened /dev/ttyUSB0 at 2900000| driver 2900000");
    EXPECT_EQ(guest.report("INEXACT 5000000"),
              "Message: ERROR: Could not set com port parameters| driver 9600");
}

TEST_F(UsbAdapter, PulledOutMidStreamKeepsTheListingIdlesAndEndsOnAKey) {
    EXPECT_EQ(guest.section("OUTPUT-UNPLUG"), wholeRun("19200")) << guest.monitorSaid;
    EXPECT_EQ(guest.report("STILL-THERE"), "(no report)") << guest.monitorSaid;
    // CPU ticks in the second after the adapter went, and the process state: asleep.
    EXPECT_EQ(guest.report("UNPLUGGED-CPU"), "ticks 0, state S");
    EXPECT_EQ(guest.report("ABSENT"), openError);
    EXPECT_EQ(guest.report("STATUS-UNPLUG"), "status 0, modes kept");
}

TEST_F(UsbAdapter, PluggedBackInANewMonitorListsAgain) {
    EXPECT_EQ(guest.report("STILL-GONE"), "(no report)") << guest.monitorSaid;
    EXPECT_EQ(guest.section("OUTPUT-REPLUGGED"), wholeRun("19200"));
    EXPECT_EQ(guest.report("STATUS-REPLUGGED"), "status 0, modes kept");
}

// The kernel frees the name only when the last holder of the unplugged port closes it.
TEST_F(UsbAdapter, AnAdapterPluggedInWhileTheOldPortIsHeldGetsANewName) {
    EXPECT_EQ(guest.report("HELD-STILL-THERE"), "(no report)") << guest.monitorSaid;
    EXPECT_EQ(guest.report("HELD-NAMES"), "/dev/ttyUSB1 ") << guest.monitorSaid;
    EXPECT_EQ(guest.report("STATUS-HELD"), "status 0, modes kept");
}

TEST_F(UsbAdapter, DecoderBehindAPipeSumsUpWhenTheListingEnds) {
    const std::string decoded = guest.section("OUTPUT-DECODED");
    EXPECT_NE(decoded.find("E0 controller > 94 IC-7300: 03 read operating frequency\n"),
              std::string::npos)
        << decoded;
    EXPECT_NE(decoded.find("\nsummary: "), std::string::npos) << decoded;
    EXPECT_EQ(guest.report("STATUS-DECODED"), "status 0, modes kept");
}

}  // namespace
