// vestrel-capture: records a CI-V bus as pcapng, each byte stamped with the wall clock when it
// came, for vestrel-decode and Wireshark; and Wireshark's extcap interface to the same.

#include "Arrivals.h"
#include "Backlog.h"
#include "BaudRate.h"
#include "CaptureFile.h"
#include "EventPackets.h"
#include "Extcap.h"
#include "Pcapng.h"
#include "PortHolders.h"
#include "PortPath.h"
#include "ReadyNotice.h"
#include "Serial.h"
#include "SerialPorts.h"
#include "VestrelVersion.h"
#include "WallClock.h"
#include "Waiting.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int failed = 1;
constexpr int usageError = 2;
constexpr const char* program = "vestrel-capture";
constexpr int quietMs = 50;  // a line this long without bytes has ended what it was sending

struct Limits {
    std::uint64_t frames = 0;  // 0: no limit
    double seconds = 0;        // 0: no limit
    int readyDescriptor = -1;  // told once the port is set up; -1: nobody
    // What is kept in memory while a reader takes nothing: 16 MiB holds minutes of a full
    // 115200 line.
    std::size_t backlogBytes = std::size_t{16} << 20;
};

// The reason a port could not be used, from the step that failed.
std::string portFailure(const char* step, int error, std::uint32_t baudRate) {
    if (std::strstr(step, "open")) {
        if (error == EWOULDBLOCK) return "it is in use by another program";
        return std::strerror(error);
    }
    if (std::strstr(step, "parameters")) {
        return "it does not take 8N1 at " + std::to_string(baudRate) + " baud";
    }
    return "its line settings cannot be made";
}

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// told: whether the counts go to standard error at the end (Wireshark takes anything there
// from an extcap program for an error).
int capture(std::uint32_t baudRate, const std::string& portArgument, const std::string& output,
            Limits limits, bool told) {
    const std::string path = portPath(portArgument);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that leaves is an error of write, not a death
#endif
    try {
        // The stop signals are caught first and given back last: a stop that comes while the
        // port is opened, or after the last write, ends the capture as a stop does, never
        // before the port has been closed with its exclusive mode off.
        Waiting waiting;
        Serial port(path, static_cast<std::int32_t>(baudRate));
        CaptureFile file(output);
        // Once a stop is asked, a reader that takes nothing more is given this long.
        constexpr long long stopGraceMs = 500;
        long long graceEnd = -1;
        bool readerGone = false;   // it closed its end: an ordinary end
        bool givenUp = false;      // it took nothing more after the stop
        // Writes blocks, at most wholeWrite bytes at a time, each when the file takes it
        // without blocking, so that a stop signal is heard while a reader is slow; false once
        // nothing more goes out.
        const auto writeBlocks = [&](std::string_view blocks) {
            while (!blocks.empty() && !readerGone && !givenUp) {
                if (file.waitsForReader()) {
                    if (waiting.stopAsked() && graceEnd < 0) graceEnd = steadyMilliseconds() + stopGraceMs;
                    const int limit =
                        graceEnd < 0 ? -1 : static_cast<int>(std::max(graceEnd - steadyMilliseconds(), 0LL));
                    const Waiting::Result ready = waiting.forFile(file, limit);
                    if (ready == Waiting::Result::Stopped && graceEnd < 0) continue;
                    if (ready != Waiting::Result::Writable) {
                        givenUp = true;
                        break;
                    }
                }
                const std::size_t size = pcapng::wholeBlocks(blocks, CaptureFile::wholeWrite);
                try {
                    file.write(blocks.substr(0, size));
                } catch (const CaptureFileError& error) {
                    if (!error.readerGone) throw;
                    readerGone = true;
                }
                blocks.remove_prefix(size);
            }
            return !readerGone && !givenUp;
        };
        std::string headers = pcapng::sectionHeader(std::string(program) + " " + vestrel::version);
        headers += pcapng::interfaceDescription(
            path, "CI-V bus on " + shownPortName(path) + " at " + std::to_string(baudRate) + " baud", baudRate);
        writeBlocks(headers);
        if (limits.readyDescriptor >= 0) tellReady(limits.readyDescriptor);

        EventPackets packets(baudRate, limits.frames);
        const long long end = limits.seconds > 0
                                  ? steadyMilliseconds() + static_cast<long long>(limits.seconds * 1000)
                                  : -1;
        bool gone = false;
        static std::uint8_t buffer[4096];
        // The reads wait, to be made into packets and written together with those that follow,
        // a write fewer for each arrival, for at most quietMs from the bytes before them: no
        // longer than a held frame already waits for the bytes after it. They go sooner once
        // they fill a write, the line goes quiet, or the capture ends.
        Arrivals arrivals;
        long long batchBy = -1;  // -1: nothing waits
        // A reader that takes nothing for a while (stopped, a slow disk) does not stop the
        // port's reading: what it has not taken waits in memory, and past the limit whole
        // packets are dropped, counted, said once a minute and marked in the file.
        Backlog backlog(limits.backlogBytes);
        long long droppedToldAt = -1;
        std::uint64_t droppedTold = 0;
        const auto tellDropped = [&] {
            if (!told || backlog.dropped() == droppedTold) return;
            const long long now = steadyMilliseconds();
            if (droppedToldAt >= 0 && now - droppedToldAt < 60'000) return;
            droppedToldAt = now;
            droppedTold = backlog.dropped();
            std::cerr << program << ": " << file.name() << " has taken nothing for too long: "
                      << plural(droppedTold, "packet", "packets")
                      << " dropped so far, and the capture says where they are missing\n";
        };
        // Writes from the backlog what the file takes at once; false once nothing more can go out.
        const auto drain = [&] {
            while (!backlog.empty() && !readerGone && waiting.forFile(file, 0) == Waiting::Result::Writable) {
                const std::string_view chunk = backlog.front(CaptureFile::wholeWrite);
                try {
                    file.write(chunk);
                } catch (const CaptureFileError& error) {
                    if (!error.readerGone) throw;
                    readerGone = true;
                }
                backlog.taken(chunk.size());
            }
            return !readerGone;
        };
        // Writes what is complete; false once nothing more can go out.
        const auto deliver = [&] {
            std::string& made = packets.packets();
            if (!file.waitsForReader()) {  // a file on a disk never waits
                const bool on = writeBlocks(made);
                made.clear();
                return on;
            }
            backlog.add(made, wallClockNanoseconds());
            made.clear();
            tellDropped();
            return drain();
        };
        const auto deliverAll = [&] {
            arrivals.into(packets);
            batchBy = -1;
            return deliver();
        };
        long long lastBytes = steadyMilliseconds();
        while (!packets.full() && !readerGone && !givenUp) {
            const long long now = steadyMilliseconds();
            // What waits for the bytes after it is told once the line has been quiet.
            if ((!arrivals.empty() || packets.holding()) && now - lastBytes >= quietMs) {
                arrivals.into(packets);
                packets.settle();
                if (!deliverAll()) break;
                continue;  // the frame it told may have been the last one wanted
            }
            if (batchBy >= 0 && now >= batchBy) {
                if (!deliverAll()) break;
                continue;
            }
            long long left = end < 0 ? -1 : end - now;
            if (end >= 0 && left <= 0) break;
            const auto within = [&left](long long limit) { left = left < 0 ? limit : std::min(left, limit); };
            if (!arrivals.empty() || packets.holding()) within(std::max(lastBytes + quietMs - now, 0LL));
            if (batchBy >= 0) within(std::max(batchBy - now, 0LL));
            bool room = false;
            const Waiting::Result result = backlog.empty()
                                               ? waiting.forPort(port, static_cast<int>(left))
                                               : waiting.forPortOrRoom(port, file, static_cast<int>(left), room);
            if (room && !drain()) break;
            if (result == Waiting::Result::Stopped) break;
            if (result == Waiting::Result::TimedOut || result == Waiting::Result::Writable) continue;
            const long long before = lastBytes;
            std::int32_t count;
            do {
                count = port.read(reinterpret_cast<char*>(buffer), sizeof buffer, false);
                if (count > 0) {
                    arrivals.add(buffer, static_cast<std::size_t>(count), wallClockNanoseconds());
                    lastBytes = steadyMilliseconds();
                }
                // A backlog is made into packets as it is read: what waits stays small.
                if (arrivals.size() >= CaptureFile::wholeWrite) arrivals.into(packets);
            } while (count == sizeof buffer && !packets.full());
            gone = port.gone() || (count == 0 && result == Waiting::Result::Gone);
            if (gone) break;  // what waits goes out below
            if (arrivals.empty() && packets.packets().empty()) continue;
            if (batchBy < 0) batchBy = before + quietMs;
            if ((packets.packets().size() >= CaptureFile::wholeWrite || lastBytes >= batchBy) && !deliverAll()) break;
        }
        if (!readerGone && !givenUp) {
            arrivals.into(packets);
            if (!packets.full()) packets.finish();
            if (writeBlocks(backlog.rest())) writeBlocks(packets.packets());
        }
        if (givenUp && told) {
            std::cerr << program << ": " << file.name()
                      << " took nothing more after the stop: it ends at its last whole packet, without the last ones\n";
        }

        const EventPackets::Counts& counts = packets.counts();
        if (told) std::cerr << program << ": " << plural(counts.frames, "frame", "frames") << " captured, "
                  << plural(counts.jams, "jam", "jams") << ", "
                  << plural(counts.noiseRuns, "run of noise", "runs of noise") << " ("
                  << plural(counts.bytes, "byte", "bytes") << ") in " << file.name()
                  << (backlog.dropped() > 0 ? ", " + plural(backlog.dropped(), "packet", "packets") +
                                                  " dropped while it took nothing"
                                            : std::string())
                  << "\n";
        if (gone) {
            std::cerr << program << ": " << path << " is gone (unplugged or hung up)\n";
            return failed;
        }
        return 0;
    } catch (const char* step) {  // Serial's constructor
        const int error = errno;
        const std::vector<PortHolder> holders = portHolders(path);
        if (std::strstr(step, "open") && !holders.empty()) {
            std::cerr << program << ": " << path << " is in use by " << describeHolders(holders)
                      << ": to share one radio's port among programs, give each a port of vestrel-hub\n";
            return failed;
        }
        std::cerr << program << ": cannot use " << path << ": " << portFailure(step, error, baudRate) << "\n";
        return failed;
    } catch (const CaptureFileError& error) {
        std::cerr << program << ": " << error.text << "\n";
        return failed;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"Records the traffic of a CI-V bus as pcapng, each byte stamped with the time it\n"
                 "came: one packet per frame, jam or run of noise, for vestrel-decode and Wireshark.\n"
                 "Also Wireshark's extcap interface: every serial port in its list of interfaces.",
                 program};
    app.allow_windows_style_options(false);
    std::string rateText, port, output = "-", fifo, interface, extcapVersion, captureFilter;
    Limits limits;
    bool listInterfaces = false, listDlts = false, listConfig = false, extcapCapture = false;
    std::uint32_t extcapRate = extcap::defaultRate;
    std::string extcapPort;

    app.add_option("BAUDRATE", rateText, "the bus rate, as vestrel takes it");
    app.add_option("PORT", port, "the port, as vestrel takes it: ttyUSB0, /dev/ttyUSB0, 6 (ttyS5)");
    app.add_option("-w", output, "write the capture to FILE (- for standard output, the default)")
        ->type_name("FILE");
    app.add_option("-c", limits.frames, "stop after N frames")->type_name("N")->check(CLI::PositiveNumber);
    app.add_option("--duration", limits.seconds, "stop after S seconds")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    app.add_option("--ready-fd", limits.readyDescriptor,
                   "once the port is set up, write a line to descriptor N and close it (for a service\n"
                   "that starts the capture's reader only then)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    std::size_t backlogKiB = limits.backlogBytes >> 10;
    app.add_option("--backlog", backlogKiB,
                   "keep up to KIB of the capture in memory while its reader takes nothing (16384)")
        ->type_name("KIB")
        ->check(CLI::PositiveNumber);
    app.set_version_flag("--version", std::string(program) + " " + vestrel::version);

    const char* extcapGroup = "Wireshark's extcap protocol";
    app.add_flag("--extcap-interfaces", listInterfaces, "list the serial ports as interfaces")->group(extcapGroup);
    app.add_flag("--extcap-dlts", listDlts, "the link type of an interface")->group(extcapGroup);
    app.add_flag("--extcap-config", listConfig, "the options of an interface")->group(extcapGroup);
    app.add_flag("--capture", extcapCapture, "capture an interface into --fifo")->group(extcapGroup);
    app.add_option("--extcap-interface", interface, "the interface")->group(extcapGroup);
    app.add_option("--extcap-version", extcapVersion, "Wireshark's version")->group(extcapGroup);
    app.add_option("--extcap-capture-filter", captureFilter, "not used: every byte is kept")
        ->group(extcapGroup);
    app.add_option("--fifo", fifo, "where the capture goes")->group(extcapGroup);
    app.add_option("--baud", extcapRate, "the bus rate of an extcap capture")->group(extcapGroup);
    app.add_option("--port", extcapPort, "a port in place of the interface's own")->group(extcapGroup);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : usageError;
    }
    limits.backlogBytes = backlogKiB << 10;

    if (listInterfaces) {
        std::cout << extcap::interfaces(serialPortsPresent(), vestrel::version);
        return 0;
    }
    if (listDlts) {
        std::cout << extcap::dlts();
        return 0;
    }
    if (listConfig) {
        std::cout << extcap::config();
        return 0;
    }
    if (extcapCapture) {
        const std::string chosen = extcapPort.empty() ? extcap::portOf(interface) : extcapPort;
        if (fifo.empty() || chosen.empty()) {
            std::cerr << program << ": --capture wants --fifo, and a port: name it in the interface's options\n";
            return usageError;
        }
        return capture(extcapRate, chosen, fifo, {}, false);
    }
    if (rateText.empty() || port.empty()) {
        std::cerr << program << ": give BAUDRATE and PORT, as to vestrel: " << program
                  << " 19200 ttyUSB0 -w capture.pcapng\n";
        return usageError;
    }
    return capture(parseBaudRate(rateText.c_str()), port, output, limits, true);
}
