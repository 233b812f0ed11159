// Vestrel: lists the traffic of a CI-V bus as hex, one line per message, until a key is hit.

#include "BaudRate.h"
#include "Console.h"
#include "HexListing.h"
#include "PortPath.h"
#include "Serial.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::int32_t bufferSize = 200;
char buffer[bufferSize];  // each read fills it from the front; zero again between reads

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Copies the port's traffic to standard output until a key is waiting. Returns false when
// standard output fails.
bool listUntilKey(Serial& port, Console& console) {
    char listing[bufferSize * HexListing::maxCharsPerByte];
    while (!console.keyWaiting()) {
        const std::int32_t count = port.read(buffer, bufferSize, false);
        if (count == 0) {
            console.waitForPortOrKey(port);
            continue;
        }
        const auto bytes = static_cast<std::size_t>(count);
        const std::size_t length =
            HexListing::format(reinterpret_cast<const unsigned char*>(buffer), bytes, listing);
        std::memset(buffer, 0, bytes);
        // Flushed per batch, so that a pipe or a file sees each byte at once and nothing
        // printed is lost when a signal ends the run.
        if (std::fwrite(listing, 1, length, stdout) != length || std::fflush(stdout) != 0) {
            return false;
        }
        // A full buffer means more is waiting: read on at once, or a fast line overruns the
        // driver's queue. Otherwise let the next batch gather.
        if (count < bufferSize) console.pause(10);
    }
    return true;
}

}  // namespace

void Usage() {
    printLine("Quendal Vestrel program");
    printLine("Vestrel baudrate comPort#");
    printLine("Vestrel 9600 6");
}

int main(int argc, char* argv[]) {
    if (argc != 3) {
        Usage();
        std::exit(44);
    }
    const std::uint32_t baudRate = parseBaudRate(argv[1]);
    try {
        const std::string path = portPath(argv[2]);
        Serial port(path, static_cast<std::int32_t>(baudRate));
        Console console;  // keys are watched, unechoed, before the prompt asks for one
        printLine("Quendal Vestrel program August 2015");
        printLine("Opened " + shownPortName(path) + " at " + std::to_string(baudRate));
        printLine("Hit any key to quit");

        if (!listUntilKey(port, console)) {
            const int error = errno;
            std::fprintf(stderr, "vestrel: could not write the listing: %s\n", std::strerror(error));
            return 1;
        }
        printLine("");
        console.takeKey();
    } catch (const char* message) {
        printLine(std::string("Message: ") + message);
    }
    return 0;
}
