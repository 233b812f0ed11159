// Vestrel on a real USB serial driver: QEMU's FTDI adapter on an xHCI controller, driven in a
// small virtual machine by the kernel's own ftdi_sio and usbserial modules. The adapter's far
// end is a pseudo-terminal here. The guest's script runs the cases and asks, on the console,
// for bytes to be written, for the adapter to be pulled out (device_del in QEMU's monitor) and
// plugged back in (device_add); the tests read its reports.

#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/Mosquitto.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/Tshark.h"
#include "support/UdpReceiver.h"
#include "support/VirtualMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Frequency broadcasts, 14.074000 MHz and up by 1 kHz each, which the host writes one every
// 50 ms for a capture's timing.
constexpr int pacedCount = 20;
std::string pacedFrame(int index) {
    const int bcd = (index / 10) << 4 | (index % 10);
    return bytes({0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, bcd, 0x07, 0x14, 0x00, 0xFD});
}

// Two frames and a third cut off by the unplugging.
const std::string wholeFrames = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD, 0xFE, 0xFE, 0xE0,
                                       0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
const std::string cutFrame = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03});

using Clock = std::chrono::steady_clock;

// The radio's frequency broadcast: FE FE 00 94 00, five bytes of BCD from the 1 Hz digit, FD.
std::string frequencyBroadcast(long hertz) {
    std::string frame = bytes({0xFE, 0xFE, 0x00, 0x94, 0x00});
    for (int i = 0; i < 5; ++i, hertz /= 100) frame += static_cast<char>((hertz / 10 % 10) << 4 | hertz % 10);
    return frame + bytes({0xFD});
}

double secondsSince(Clock::time_point then, Clock::time_point now) {
    return std::chrono::duration<double>(now - then).count();
}

// device_add, again until QEMU takes it: QEMU keeps the adapter that was pulled out, and its
// line, until the guest has let go of it, a moment after the port's last close.
std::string plugIn(VirtualMachine& vm, const std::string& device) {
    std::string said;
    for (int tries = 0; tries < 50; ++tries) {
        said = vm.monitorCommand("device_add " + device);
        if (said.find("Error") == std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    return said;
}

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
    std::vector<std::vector<Clock::time_point>> pacedWrites;  // per paced run, per frame
    // The station's service: from the adapter pulled out to the decoder's last RadioInfo
    // (IsConnected False), and from the port's return in the guest to the first RadioInfo of
    // what the radio said since (and from the adapter plugged back in, which includes the
    // emulated adapter's own start); negative when it did not come.
    double offlineSeconds = -1, resumedSeconds = -1, resumedAfterPlugSeconds = -1;
    // The same on MQTT: to the station's status offline, and to its status online and the
    // radio's new frequency; empty without a broker or a decoder with MQTT.
    std::string mqttSkipped;
    double mqttOfflineSeconds = -1, mqttResumedSeconds = -1;

private:
    GuestRun() {
        // QEMU's user-mode network gives the guest the host's loopback as 10.0.2.2.
        VirtualMachine vm(qemu, kernel, initramfs,
                          {"-device", "qemu-xhci,id=xhci", "-chardev", "pty,id=adapter",
                           "-device", adapterDevice, "-chardev", "pty,id=another",
                           "-netdev", "user,id=net", "-device", "e1000,netdev=net"});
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

        // The station's service: N1MM's RadioInfo comes here; the radio broadcasts its
        // frequency every 100 ms in the band given (MHz; 0 while the adapter is out or before
        // the service runs), a new frequency each time.
        UdpReceiver logger;
        std::atomic<int> band{0};
        std::atomic<bool> stationStarted{false}, stopStreaming{false};
        Clock::time_point unplugged, plugged, portBack;
        std::thread streaming([&] {
            for (long step = 0; !stopStreaming; ++step) {
                std::this_thread::sleep_for(100ms);
                if (band == 0) continue;
                const std::string frame = frequencyBroadcast(band * 1000000L + step % 1000 * 1000);
                if (::write(line, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
                    stopStreaming = true;
                }
            }
        });
        // A broker here when there is one, which the guest's decoder reaches as 10.0.2.2, and a
        // subscriber to the station's topics; what it shows after an unplug or plug counts.
        std::unique_ptr<Mosquitto> broker;
        std::unique_ptr<Subscriber> subscriber;
        std::size_t unpluggedShown = 0, pluggedShown = 0;
        if (Mosquitto::program().empty()) {
            mqttSkipped = "mosquitto and mosquitto-clients are not installed";
        } else if (shell(std::string(VESTREL_DECODE) + " --mqtt mqtt://127.0.0.1:1 </dev/null 2>&1")
                       .output.find("has no MQTT") != std::string::npos) {
            mqttSkipped = "vestrel-decode was built without libmosquitto";
        }
        // Seconds from since to the first line after the from-th character that holds every
        // one of texts, or -1 after 30 s.
        const auto shown = [&](std::size_t from, Clock::time_point since, const std::vector<std::string>& texts) {
            for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
                const std::string all = subscriber->lines();
                for (std::size_t at = from; at < all.size();) {
                    const std::size_t next = std::min(all.find('\n', at), all.size());
                    const std::string line = all.substr(at, next - at);
                    bool every = next < all.size();  // whole lines only
                    for (const std::string& text : texts) every = every && line.find(text) != std::string::npos;
                    if (every) return secondsSince(since, Clock::now());
                    at = next + 1;
                }
            }
            return -1.0;
        };
        // The first RadioInfo of the station since then, in the band given, or of its end.
        const auto told = [&](Clock::time_point since, const std::vector<std::string>& texts) {
            std::vector<std::string> all{"<app>Vestrel</app>", "<StationName>guest</StationName>"};
            all.insert(all.end(), texts.begin(), texts.end());
            const UdpReceiver::Datagram datagram = logger.waitFor(all, 30s, since);
            return datagram.text.empty() ? -1.0 : secondsSince(since, datagram.came);
        };
        for (std::string question; failure.empty() && !(question = vm.nextQuestion(60s)).empty();) {
            if (question == "SEND frames") {
                const std::string sent = traffic();
                if (::write(line, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
                    failure = "could not write to the adapter's line";
                }
                vm.answer(std::to_string(sent.size()));
            } else if (question == "SEND paced") {
                pacedWrites.emplace_back();
                const auto first = Clock::now();
                for (int i = 0; i < pacedCount && failure.empty(); ++i) {
                    std::this_thread::sleep_until(first + i * 50ms);
                    const std::string frame = pacedFrame(i);
                    pacedWrites.back().push_back(Clock::now());
                    if (::write(line, frame.data(), frame.size()) != 11) {
                        failure = "could not write to the adapter's line";
                    }
                }
                vm.answer(std::to_string(pacedCount * 11));
            } else if (question == "SEND cut") {
                const std::string sent = wholeFrames + cutFrame;
                if (::write(line, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
                    failure = "could not write to the adapter's line";
                }
                vm.answer(std::to_string(sent.size()));
            } else if (question == "UNPLUG") {
                band = 0;
                if (subscriber) unpluggedShown = subscriber->lines().size();
                monitorSaid += vm.monitorCommand("device_del ftdi");
                unplugged = Clock::now();
                vm.answer("unplugged");
            } else if (question == "PLUG") {
                if (subscriber) pluggedShown = subscriber->lines().size();
                monitorSaid += plugIn(vm, adapterDevice);
                plugged = Clock::now();
                if (stationStarted) band = 21;
                vm.answer("plugged");
            } else if (question == "PORT-BACK") {
                portBack = Clock::now();
                vm.answer("seen");
            } else if (question == "STATION") {
                if (mqttSkipped.empty()) {
                    broker = std::make_unique<Mosquitto>();
                    if (broker->start()) {
                        subscriber = std::make_unique<Subscriber>(*broker, "vestrel/guest/#");
                    } else {
                        mqttSkipped = "mosquitto did not start: " + broker->log();
                    }
                }
                vm.answer(std::to_string(logger.port()) + " " + (subscriber ? std::to_string(broker->port()) : "0"));
            } else if (question == "PUBLISHING") {
                // The first time, from the service's start; then from the adapter's return.
                const bool first = !stationStarted;
                stationStarted = true;
                const Clock::time_point since = first ? Clock::now() : portBack;
                if (first) band = 14;
                const double after = told(since, {"<Freq>" + std::to_string(band),
                                                  "<IsConnected>True</IsConnected>"});
                if (!first) {
                    resumedSeconds = after;
                    resumedAfterPlugSeconds = after < 0 ? after : after + secondsSince(plugged, portBack);
                }
                std::string mqtt;
                if (subscriber) {
                    const std::string frequency = "vestrel/guest/radio/94/frequency_hz " + std::to_string(band);
                    const double online = shown(first ? 0 : pluggedShown, since, {"vestrel/guest/status online"});
                    const double state = shown(first ? 0 : pluggedShown, since, {frequency});
                    if (!first) mqttResumedSeconds = online < 0 || state < 0 ? -1 : std::max(online, state);
                    mqtt = online < 0 ? ", not online on MQTT" : state < 0 ? ", no frequency on MQTT" : ", on MQTT";
                }
                vm.answer(after < 0 ? "nothing in 30 s" : "published after " + std::to_string(after) + " s" + mqtt);
            } else if (question == "OFFLINE") {
                offlineSeconds = told(unplugged, {"<Freq>14", "<IsConnected>False</IsConnected>"});
                if (subscriber) mqttOfflineSeconds = shown(unpluggedShown, unplugged, {"vestrel/guest/status offline"});
                vm.answer(offlineSeconds < 0 ? "nothing in 30 s"
                                             : "offline after " + std::to_string(offlineSeconds) + " s");
            } else if (question == "PLUG-ANOTHER") {
                monitorSaid += plugIn(vm, anotherAdapter);
                vm.answer("plugged");
            } else {
                failure = "the guest asked for what the test does not know: " + question;
            }
        }
        stopStreaming = true;
        streaming.join();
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

// A capture file that the guest sent in base64, written out here; empty when none came.
std::string captureFile(const std::string& name) {
    const std::string encoded = GuestRun::once().section(name + "-FILE");
    if (encoded == "(no section)") return "";
    const std::string text = temporaryPath(name + ".b64");
    const std::string file = temporaryPath(name + ".pcapng");
    std::ofstream(text) << encoded;
    return shell("base64 -d " + text + " > " + file).status == 0 ? file : "";
}

// How far each packet's time is off the time its frame was written, both counted from the
// first, in milliseconds: the capture's clock and the host's are not the same clock.
std::vector<double> timingErrors(const std::vector<CapturePacket>& packets,
                                 const std::vector<Clock::time_point>& writes) {
    std::vector<double> errors;
    for (std::size_t i = 0; i < packets.size() && i < writes.size(); ++i) {
        const double captured = static_cast<double>(packets[i].nanoseconds - packets[0].nanoseconds) / 1e6;
        const double written = std::chrono::duration<double, std::milli>(writes[i] - writes[0]).count();
        errors.push_back(std::abs(captured - written));
    }
    std::sort(errors.begin(), errors.end());
    return errors;
}

TEST_F(UsbAdapter, CaptureThroughTheAdapterKeepsEveryFrameAndItsTime) {
    ASSERT_EQ(guest.pacedWrites.size(), 2u);
    const char* runs[] = {"PACED-DEFAULT", "PACED-LOW"};
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(guest.report(runs[run]).rfind("status 0, ", 0), 0u) << guest.report(runs[run]);
        const CaptureContents contents = readCapture(captureFile(runs[run]));
        EXPECT_EQ(contents.error, "") << runs[run];
        ASSERT_EQ(contents.packets.size(), static_cast<std::size_t>(pacedCount)) << runs[run];
        for (int i = 0; i < pacedCount; ++i) {
            EXPECT_EQ(contents.packets[i].bytes, pacedFrame(i)) << runs[run] << " " << i;
        }
        const std::vector<double> errors = timingErrors(contents.packets, guest.pacedWrites[run]);
        std::printf("%s: packet times against the host's writes: median %.2f ms, worst %.2f ms\n",
                    runs[run], errors[errors.size() / 2], errors.back());
    }
    EXPECT_EQ(guest.report("LATENCY-ON").rfind("low latency on, ", 0), 0u) << guest.report("LATENCY-ON");
    EXPECT_EQ(guest.report("LATENCY-OFF").rfind("low latency off, ", 0), 0u) << guest.report("LATENCY-OFF");
    std::printf("latency timer: %s; asked for low latency: %s; given back: %s\n",
                guest.report("LATENCY-DEFAULT").c_str(), guest.report("LATENCY-ON").c_str(),
                guest.report("LATENCY-OFF").c_str());
}

TEST_F(UsbAdapter, CapturePulledOutEndsByItselfWithItsFileValidToTheLastWholeFrame) {
    const std::string said = guest.report("UNPLUGGED-CAPTURE");
    EXPECT_EQ(said.rfind("status 1, ", 0), 0u) << said;
    EXPECT_NE(said.find("/dev/ttyUSB0 is gone (unplugged or hung up)"), std::string::npos) << said;
    EXPECT_EQ(guest.report("CAPTURE-STILL-GONE"), "(no report)") << guest.monitorSaid;

    const std::string file = captureFile("UNPLUGGED-CAPTURE");
    const CaptureContents contents = readCapture(file);
    EXPECT_EQ(contents.error, "");
    ASSERT_GE(contents.packets.size(), 2u);
    EXPECT_EQ(contents.packets[0].bytes, wholeFrames.substr(0, 6));
    EXPECT_EQ(contents.packets[1].bytes, wholeFrames.substr(6));
    for (std::size_t i = 2; i < contents.packets.size(); ++i) {
        std::printf("after the whole frames: %zu bytes, \"%s\"\n", contents.packets[i].bytes.size(),
                    contents.packets[i].comment.c_str());
    }

    if (!installed("tshark")) GTEST_SKIP() << "SKIPPED: tshark is not installed";
    const ShellRun read = shell(tshark() + "-r " + file + " -T fields -e frame.number 2>&1");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_GE(std::count(read.output.begin(), read.output.end(), '\n'), 2) << read.output;
}

// The service's own command line (its wrapper, run by busybox's sh) and a restart loop like
// systemd's; the decoder publishes N1MM's RadioInfo to the host, whose IsConnected says
// what the station's status topic says.
TEST_F(UsbAdapter, StationPulledOutSaysSoAndPluggedBackInPublishesAgainWithinFiveSeconds) {
    EXPECT_EQ(guest.report("STATION-PUBLISHING").rfind("published after ", 0), 0u)
        << guest.report("STATION-PUBLISHING") << "\n" << guest.section("STATION-LOG");
    std::printf("station: offline %.2f s after the adapter was pulled out, publishing again %.2f s after "
                "its port was back (%.2f s after it was plugged in)\n",
                guest.offlineSeconds, guest.resumedSeconds, guest.resumedAfterPlugSeconds);
    EXPECT_GE(guest.offlineSeconds, 0) << guest.section("STATION-LOG");
    EXPECT_LE(guest.offlineSeconds, 5);
    EXPECT_GE(guest.resumedSeconds, 0) << guest.section("STATION-LOG");
    EXPECT_LE(guest.resumedSeconds, 5);
    EXPECT_EQ(guest.report("STATION-STILL-RUNNING"), "(no report)");
    EXPECT_EQ(guest.report("STATION-STILL-GONE"), "(no report)") << guest.monitorSaid;

    // The capture said why it ended; while the port was away the service waited, quietly,
    // and ended once it was back, to be started again.
    const std::string log = guest.section("STATION-LOG");
    const std::size_t gone = log.find("vestrel-capture: /dev/ttyUSB0 is gone (unplugged or hung up)\n");
    EXPECT_NE(gone, std::string::npos) << log;
    EXPECT_NE(log.find("ended 1\nvestrel-station: waiting for /dev/ttyUSB0\n"
                       "vestrel-station: /dev/ttyUSB0 is back\nended 0\n",
                       gone),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("vestrel-decode"), std::string::npos) << log;
}

// The same run on MQTT: the station's status is offline within seconds (the decoder said so at
// the end of its input), and back online with the radio's state within 5 s.
TEST_F(UsbAdapter, StationOnMqttIsOfflineWhilePulledOutAndOnlineAgainWithinFiveSeconds) {
    if (!guest.mqttSkipped.empty()) GTEST_SKIP() << "SKIPPED: " << guest.mqttSkipped;
    EXPECT_NE(guest.report("STATION-PUBLISHING").find(", on MQTT"), std::string::npos)
        << guest.report("STATION-PUBLISHING") << "\n" << guest.section("STATION-LOG");
    std::printf("station on MQTT: offline %.2f s after the adapter was pulled out, online with the radio's "
                "state %.2f s after its port was back\n",
                guest.mqttOfflineSeconds, guest.mqttResumedSeconds);
    EXPECT_GE(guest.mqttOfflineSeconds, 0) << guest.section("STATION-LOG");
    EXPECT_LE(guest.mqttOfflineSeconds, 5);
    EXPECT_GE(guest.mqttResumedSeconds, 0) << guest.report("STATION-RESUMED") << "\n" << guest.section("STATION-LOG");
    EXPECT_LE(guest.mqttResumedSeconds, 5);
}

}  // namespace
