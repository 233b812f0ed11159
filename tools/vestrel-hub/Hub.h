#pragma once

#include "HubRouter.h"
#include "Keying.h"
#include "Record.h"
#include "Serial.h"
#ifndef _WIN32
#include "SimulatedLine.h"
#endif
#include "TransceiveFeed.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class StopSignals;

// A program's link: on Linux a pseudo-terminal with a symbolic link, which the program opens;
// on Windows the hub's end of a null-modem pair (com0com), the program opening the other end.
#ifdef _WIN32
using LinkLine = Serial;
#else
using LinkLine = SimulatedLine;
#endif

// A port that could not be opened: its path, and the step of Serial's constructor that failed.
struct PortError {
    std::string path;
    const char* step;
    int error;  // errno
};

// Why the open of the port at path has just failed, as an errno value (on Windows, the
// system's error mapped to one).
int lastOpenError(const std::string& path);

// The ports around the router: the radio's serial port, opened as the monitor opens it (and
// again when it comes back after going), one pseudo-terminal link per program, the serial
// ports of accessories (which hear every frame, as on the wire, and are routed like programs
// in what they send), the record.
// One thread, one wait over every port (ppoll on Linux; on Windows a look every millisecond,
// as vestrel-capture's): each read goes to the router at once, and what the router sends is
// written at once. A program that keys the radio by its link's RTS or DTR, where a link
// carries them, keys it through the radio's port (Keying).
class Hub : private HubRouter::Sink {
public:
    struct Settings {
        std::uint32_t baudRate = 19200;
        std::string radioPath;        // the device path
        std::vector<std::string> links;
        struct Device {
            std::string path;  // the device path
            std::uint32_t baudRate;
            bool transceive = false;  // told the radio's changes, as its transceive would
        };
        std::vector<Device> devices;
        std::string recordPath;       // empty: no record
        double answerWait = 0.5;
        double seconds = 0;           // 0: until a stop signal
        bool linesDown = false;       // the radio's DTR and RTS down until a program raises them
    };

    // Throws std::system_error (a link), CaptureFileError (the record) or PortError (the
    // radio's port, an accessory's).
    Hub(const Settings& settings, const StopSignals& stop);
    ~Hub();

    // Until a stop signal or the time given; then the summary on standard error.
    void run();

private:
    struct Link {
        std::string name;  // the file name of its path: the program's name in the record
        std::unique_ptr<LinkLine> line;
        std::string where;  // the port behind it: /dev/pts/5, \\.\COM11
        bool present = false;
        bool carriesLines = true;  // until a look at its modem lines finds none
        std::string outbox;  // for a program slow to read, whole frames only
    };
    struct Device {
        std::string name;  // the port's name: ttyUSB1
        std::unique_ptr<Serial> port;
        std::string outbox;  // at its own rate, slower than the radio's perhaps
        double reopenAt = -1;
        bool transceive = false;
    };

    void toRadio(std::string_view frame, std::size_t sender) override;
    void toProgram(std::size_t program, std::string_view frame) override;
    void heard(int port, std::string_view bytes, HubRouter::Note note) override;

    void openLink(Link& link, const std::string& path);
    SerialHandle linkHandle(const Link& link) const;
    void afterWait(double now);
    double nextWake(double end) const;
    void readLinkLines(std::size_t index);
    void keyingChanged(std::size_t program, const Keying::Change& change, const char* why);
    void linesAtOpen();
    void readRadio(double now);
    void readLink(std::size_t index, double now);
    void linkChanged(std::size_t index, double now);
    void writeOutbox(SerialHandle handle, std::string& outbox);
    void readDevice(std::size_t index, double now);
    void toDevice(Device& device, std::size_t index, std::string_view frame, const char* comment = "");
    void onWire(std::string_view frame);
    void reopenDevice(std::size_t index, double now);
    const std::string& nameOf(int port) const;
    void radioGone(double now);
    void reopenRadio(double now);
    void warn(int port, HubRouter::Note note, const std::string& text);
    void summary() const;

    Settings settings;
    const StopSignals& stop;
    std::unique_ptr<Serial> radio;
    std::vector<Link> links;
    std::vector<Device> devices;  // programs links.size() and on, in the router
    // Frames the accessories were given as they went to a port not known to echo: its echo,
    // should it come after all, is not given to them again.
    std::deque<std::string> givenBeforeEcho;
    std::vector<std::array<double, 16>> lastWarnings;  // a port's, by note: the radio's last
    std::unique_ptr<Record> record;
    HubRouter router;
    Keying keying;
    // The radio's state from what its wire carries, for accessories that follow it; null
    // when none does.
    std::unique_ptr<TransceiveFeed> feed;
    double reopenAt = -1;  // when to try the radio's port again; -1: it is open
    double lastHeard = -1;  // when a port last gave a whole frame or stray bytes
};
