#pragma once

#include "HubRouter.h"
#include "Record.h"
#include "Serial.h"
#include "SimulatedLine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class StopSignals;

// The ports around the router: the radio's serial port, opened as the monitor opens it (and
// again when it comes back after going), one pseudo-terminal link per program, the record.
// One thread, one ppoll over every port: each read goes to the router at once, and what the
// router sends is written at once.
class Hub : private HubRouter::Sink {
public:
    struct Settings {
        std::uint32_t baudRate = 19200;
        std::string radioPath;        // the device path
        std::vector<std::string> links;
        std::string recordPath;       // empty: no record
        double answerWait = 0.5;
        double seconds = 0;           // 0: until a stop signal
    };

    // Throws std::system_error (a link), CaptureFileError (the record) or the message text of
    // Serial's constructor (the radio's port).
    Hub(const Settings& settings, const StopSignals& stop);
    ~Hub();

    // Until a stop signal or the time given; then the summary on standard error.
    void run();

private:
    struct Link {
        std::string name;  // the file name of its path: the program's name in the record
        std::unique_ptr<SimulatedLine> line;
        bool present = false;
        std::string outbox;  // for a program slow to read, whole frames only
        double lastWarning[16] = {};
    };

    void toRadio(std::string_view frame) override;
    void toProgram(std::size_t program, std::string_view frame) override;
    void heard(int port, std::string_view bytes, HubRouter::Note note) override;

    void readRadio(double now);
    void readLink(std::size_t index, double now);
    void linkChanged(std::size_t index, double now);
    void writeOutbox(Link& link);
    void radioGone(double now);
    void reopenRadio(double now);
    void warn(int port, HubRouter::Note note, const std::string& text);
    void summary() const;

    Settings settings;
    const StopSignals& stop;
    std::unique_ptr<Serial> radio;
    std::vector<Link> links;
    std::unique_ptr<Record> record;
    HubRouter router;
    double reopenAt = -1;  // when to try the radio's port again; -1: it is open
    double radioWarning[16] = {};
};
