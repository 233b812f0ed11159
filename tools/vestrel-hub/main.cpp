// vestrel-hub: one radio's port shared by every program of the station. Each program opens a
// port of its own (a pseudo-terminal link); the hub passes their frames to the radio one
// exchange at a time, hands each answer to the program that asked, and records it all.

#include "BaudRate.h"
#include "CaptureFile.h"
#include "Hub.h"
#include "PortHolders.h"
#include "PortPath.h"
#include "ReadyNotice.h"
#include "StopSignals.h"
#include "VestrelVersion.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int failed = 1;
constexpr int usageError = 2;
constexpr const char* program = "vestrel-hub";

// Why the radio's port could not be used, from the step of Serial's constructor that failed.
std::string portFailure(const char* step, int error, std::uint32_t baudRate) {
    if (std::strstr(step, "open")) {
        if (error == EWOULDBLOCK) return "it is in use by another program";
        return std::strerror(error);
    }
    if (std::strstr(step, "parameters")) return "it does not take 8N1 at " + std::to_string(baudRate) + " baud";
    return "its line settings cannot be made";
}

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"Shares one radio's port among the station's programs: each program opens a port of\n"
                 "its own (--link), the hub passes their frames to the radio one exchange at a time\n"
                 "and hands each answer to the program that asked. Everything it carries can be\n"
                 "recorded as pcapng, one interface per port, for Wireshark.",
                 program};
    app.allow_windows_style_options(false);
    std::string rateText, port, output;
    std::vector<std::string> links, devices;
    double seconds = 0;
    int answerWait = 500;
    bool linesDown = false;
    int readyDescriptor = -1;
    app.add_option("BAUDRATE", rateText, "the radio's rate, as vestrel takes it")->required();
    app.add_option("PORT", port, "the radio's port, as vestrel takes it: ttyUSB0, /dev/ttyUSB0, 6 (ttyS5)")->required();
    app.add_option("--link", links,
                   "a port for one program: a pseudo-terminal with a symbolic link at PATH, which\n"
                   "the program opens as its radio's port (on Windows a COM port, one end of a\n"
                   "null-modem pair such as com0com's, the program opening the other end); named\n"
                   "in the record after PATH's file name")
        ->type_name("PATH")
        ->allow_extra_args(false)
        ->required();
    app.add_option("--device", devices,
                   "an accessory's serial port (an amplifier, a tuner, a band decoder) at its own rate\n"
                   "(default BAUDRATE): it hears every frame, and what it sends is routed like a\n"
                   "program's; with ,transceive it is also told each change of the radio's frequency\n"
                   "and mode as the radio's transceive would, for one that follows the band while\n"
                   "the radio's transceive is off")
        ->type_name("PATH[:BAUD][,transceive]")
        ->allow_extra_args(false);
    app.add_option("-w", output, "record what the hub carries in FILE (- for standard output)")->type_name("FILE");
    app.add_option("--duration", seconds, "stop after S seconds")->type_name("S")->check(CLI::PositiveNumber);
    app.add_option("--answer-wait", answerWait,
                   "how long the radio has to answer a request before the next one goes")
        ->type_name("MS")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    app.add_flag("--lines-down", linesDown,
                 "hold the radio's DTR and RTS down until a program raises them (a radio set to\n"
                 "transmit on RTS or DTR would transmit while the hub holds them up)");
    app.add_option("--ready-fd", readyDescriptor,
                   "once the radio's port, the links and the record are made, write a line to\n"
                   "descriptor N and close it (for a service that starts the record's reader only then)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    app.set_version_flag("--version", std::string(program) + " " + vestrel::version);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : usageError;
    }
    std::set<std::string> names;
    for (const std::string& link : links) {
        const std::string name = std::filesystem::path(link).filename().string();
        if (name.empty() || !names.insert(name).second) {
            std::cerr << program << ": each --link needs a file name of its own, and " << link
                      << " has none or shares one: the record names each program by it\n";
            return usageError;
        }
    }

#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a record's reader that leaves is an error of write, not a death
#endif
    const StopSignals stop;
    Hub::Settings settings;
    settings.baudRate = parseBaudRate(rateText.c_str());
    settings.radioPath = portPath(port);
    settings.links = links;
    for (const std::string& given : devices) {
        std::string device = given;
        const std::string follows = ",transceive";
        const bool transceive = device.size() > follows.size() &&
                                device.compare(device.size() - follows.size(), follows.size(), follows) == 0;
        if (transceive) device.erase(device.size() - follows.size());
        // PATH:BAUD, the rate after the last colon; a path alone takes the radio's rate.
        const std::size_t colon = device.rfind(':');
        const bool rated = colon != std::string::npos && colon + 1 < device.size() &&
                           device.find_first_not_of("0123456789", colon + 1) == std::string::npos;
        const std::string path = rated ? device.substr(0, colon) : device;
        const std::uint32_t rate = rated ? parseBaudRate(device.substr(colon + 1).c_str()) : settings.baudRate;
        if (path.empty() || rate == 0) {
            std::cerr << program << ": --device wants PATH or PATH:BAUD, either with ,transceive after it, not "
                      << given << "\n";
            return usageError;
        }
        settings.devices.push_back({portPath(path), rate, transceive});
    }
    settings.recordPath = output;
    settings.answerWait = answerWait / 1000.0;
    settings.seconds = seconds;
    settings.linesDown = linesDown;
    try {
        Hub hub(settings, stop);
        if (readyDescriptor >= 0) tellReady(readyDescriptor);
        hub.run();
    } catch (const PortError& error) {
        const std::vector<PortHolder> holders = portHolders(error.path);
        if (std::strstr(error.step, "open") && !holders.empty()) {
            std::cerr << program << ": " << error.path << " is in use by " << describeHolders(holders)
                      << ": give that program a --link of the hub instead\n";
            return failed;
        }
        std::uint32_t rate = settings.baudRate;
        for (const Hub::Settings::Device& device : settings.devices) {
            if (device.path == error.path) rate = device.baudRate;
        }
        std::cerr << program << ": cannot use " << error.path << ": " << portFailure(error.step, error.error, rate)
                  << "\n";
        return failed;
    } catch (const std::system_error& error) {
        std::cerr << program << ": cannot make " << error.what() << "\n";
        return failed;
    } catch (const CaptureFileError& error) {
        std::cerr << program << ": " << error.text << "\n";
        return failed;
    }
    return 0;
}
