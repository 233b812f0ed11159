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
    // Room for the listing of 20 full reads: what a busy line has queued goes out in one write.
    static char listing[20 * bufferSize * HexListing::maxCharsPerByte];
    bool keyPressed = console.keyWaiting();
    while (!keyPressed) {
        std::size_t length = 0;
        std::int32_t count;
        do {
            count = port.read(buffer, bufferSize, false);
            const auto bytes = static_cast<std::size_t>(count);
            length += HexListing::format(reinterpret_cast<const unsigned char*>(buffer), bytes,
                                         listing + length);
            std::memset(buffer, 0, bytes);
            // A full buffer means more is waiting: read on at once, or a fast line overruns
            // the driver's queue.
        } while (count == bufferSize &&
                 length + bufferSize * HexListing::maxCharsPerByte <= sizeof listing);
        if (length == 0) {
            keyPressed = console.waitForPortOrKey(port);
            continue;
        }
        // Flushed per batch, so that a pipe or a file sees each byte at once and nothing
        // printed is lost when a signal ends the run.
        if (std::fwrite(listing, 1, length, stdout) != length || std::fflush(stdout) != 0) {
            return false;
        }
        // Unless more is waiting, let the next batch gather; the key is watched meanwhile.
        keyPressed = count < bufferSize ? console.pause(10) : console.keyWaiting();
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
    // Each batch leaves in one write when it is flushed, not a write per line end as a
    // line-buffered terminal would have it.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (argc != 3) {
        Usage();
        std::exit(44);
    }
    const std::uint32_t baudRate = parseBaudRate(argv[1]);
    try {
        // The console first, and so gone last: the signals that end the program are caught
        // for as long as the port is open. Keys are watched, unechoed, before the prompt
        // asks for one.
        Console console;
        const std::string path = portPath(argv[2]);
        Serial port(path, static_cast<std::int32_t>(baudRate));
        printLine("Quendal Vestrel program August 2015");
        printLine("Opened " + shownPortName(path) + " at " + std::to_string(baudRate));
        printLine("Hit any key to quit");

        if (!listUntilKey(port, console)) {
            const int error = errno;
            std::fprintf(stderr, "vestrel: could not write the listing: %s\n",
                         std::strerror(error));
            return 1;
        }
        printLine("");
        console.takeKey();
    } catch (const char* message) {
        printLine(std::string("Message: ") + message);
    }
    return 0;
}
