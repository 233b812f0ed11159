// The times in a capture are the bus's: on vestrel-sim's bus at 19200 baud, whose radio answers
// 3 ms after a request's last byte, the capture's answer times are 3 ms plus the answer's own
// byte time. Beside them, what vestrel's listing through vestrel-decode --time gives.

#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string capturer = VESTREL_CAPTURE;
const std::string decoder = VESTREL_DECODE;
const std::string simulator = VESTREL_SIM;

MonitorProcess::Options running(const std::string& program) {
    MonitorProcess::Options options;
    options.program = program;
    return options;
}

// The bus and the capture at real-time priority where the test may give it: on a machine
// shared with other work, a wake-up delayed by someone else's time slice is the machine's
// error, not the capture's. Elsewhere they run as they are, and the figures show the load.
bool realTime() {
    static const bool allowed = geteuid() == 0 && ::access("/usr/bin/chrt", X_OK) == 0 &&
                                std::system("/usr/bin/chrt -f 20 true 2>/dev/null") == 0;
    return allowed;
}

MonitorProcess::Options timed(const std::string& program, std::vector<std::string>& arguments) {
    if (!realTime()) return running(program);
    arguments.insert(arguments.begin(), {"-f", "20", program});
    return running("/usr/bin/chrt");
}

const std::string readFrequency = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
constexpr std::size_t answerBytes = 11;  // FE FE E0 94 03, five BCD bytes, FD
constexpr int exchanges = 200;

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// A controller on the bus: sends a request and waits for the answer to come back.
class Controller {
public:
    explicit Controller(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~Controller() {
        if (fd >= 0) ::close(fd);
    }
    bool ask() {
        if (::write(fd, readFrequency.data(), readFrequency.size()) != static_cast<ssize_t>(readFrequency.size())) {
            return false;
        }
        // Its own echo, then the answer.
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (got < readFrequency.size() + answerBytes && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 50) <= 0) continue;
            char chunk[64];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        return got >= readFrequency.size() + answerBytes;
    }
    bool open() const { return fd >= 0; }

private:
    int fd;
};

TEST(CaptureTiming, AnswerTimesAreTheBussOwnWithinHalfAMillisecond) {
    PseudoTerminal busTerminal, captureTerminal, listingTerminal;
    const std::string captureLink = temporaryPath("timing-capture"), controllerLink = temporaryPath("timing-controller"),
                      listingLink = temporaryPath("timing-listing");
    std::vector<std::string> busArguments = {"--bus",         "--baud", "19200",        "--link",
                                             captureLink,     "--link", controllerLink, "--link",
                                             listingLink};
    const MonitorProcess::Options busOptions = timed(simulator, busArguments);
    MonitorProcess bus(busArguments, busTerminal, busOptions);
    for (const std::string& link : {captureLink, controllerLink, listingLink}) ASSERT_TRUE(waitFor(link)) << bus.errors();

    const std::string file = temporaryPath("timing.pcapng");
    ::unlink(file.c_str());
    std::vector<std::string> captureArguments = {"19200", captureLink, "-w", file};
    const MonitorProcess::Options captureOptions = timed(capturer, captureArguments);
    MonitorProcess capture(captureArguments, captureTerminal, captureOptions);
    MonitorProcess listing({"-c", "'" + MonitorProcess::binary() + "' 19200 " + listingLink + " | '" + decoder +
                                      "' --json --time"},
                           listingTerminal, running("/bin/sh"));
    ASSERT_TRUE(listing.waitForOutput("Hit any key to quit")) << listing.errors();
    struct stat written{};
    for (int i = 0; i < 500 && (stat(file.c_str(), &written) != 0 || written.st_size < 100); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(150ms);  // the bus has seen every port opened

    Controller controller(controllerLink);
    ASSERT_TRUE(controller.open());
    for (int i = 0; i < exchanges; ++i) {
        ASSERT_TRUE(controller.ask()) << "exchange " << i << ": no answer";
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));  // requests at no fixed rhythm
    }
    std::this_thread::sleep_for(100ms);
    capture.signal(SIGTERM);
    EXPECT_EQ(capture.wait(5s), 0) << capture.errors();
    listingTerminal.send("q");
    listing.wait(10s);
    bus.signal(SIGTERM);
    bus.wait(5s);

    // Request to answer, from the capture: last byte to last byte.
    const CaptureContents contents = readCapture(file);
    ASSERT_EQ(contents.error, "");
    std::vector<double> captured;
    for (std::size_t i = 1; i < contents.packets.size(); ++i) {
        const CapturePacket& request = contents.packets[i - 1];
        const CapturePacket& answer = contents.packets[i];
        if (request.bytes == readFrequency && answer.bytes.size() == answerBytes && answer.bytes[2] == '\xE0') {
            captured.push_back(static_cast<double>(answer.nanoseconds - request.nanoseconds) / 1e6);
        }
    }
    ASSERT_EQ(captured.size(), static_cast<std::size_t>(exchanges));

    // vestrel-decode on the capture takes its times from it: the same answer times, to its
    // tenth of a millisecond.
    std::vector<double> decoded;
    {
        FILE* pipe = popen(("'" + decoder + "' --json --time '" + file + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[4096];
        while (fgets(line, sizeof line, pipe)) {
            const char* at = std::strstr(line, "\"answer_ms\":");
            if (at && std::strstr(line, "\"command\":\"03\"")) decoded.push_back(std::atof(at + 12));
        }
        pclose(pipe);
    }
    ASSERT_EQ(decoded.size(), captured.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_NEAR(decoded[i], captured[i], 0.051) << "answer " << i;

    // The same exchanges as vestrel's listing lets vestrel-decode time them.
    std::vector<double> listed;
    std::istringstream json(listing.output());
    for (std::string line; std::getline(json, line);) {
        const std::size_t at = line.find("\"answer_ms\":");
        if (at != std::string::npos) listed.push_back(std::stod(line.substr(at + 12)));
    }

    const double expected = 3.0 + static_cast<double>(answerBytes) * 10 * 1000 / 19200;  // 8.73 ms
    const double median = percentile(captured, 0.5);
    std::size_t outside = 0;
    for (const double ms : captured) outside += std::fabs(ms - expected) > 1.0 ? 1 : 0;
    std::ostringstream figures;
    figures << (realTime() ? "real-time priority; " : "normal priority; ") << "expected " << expected << " ms; capture: median " << median << " ms, 1st percentile "
            << percentile(captured, 0.01) << " ms, 99th percentile " << percentile(captured, 0.99) << " ms, "
            << outside << " of " << captured.size() << " off by more than 1 ms";
    if (!listed.empty()) {
        figures << "; vestrel's listing: " << listed.size() << " answers, median " << percentile(listed, 0.5)
                << " ms, 1st percentile " << percentile(listed, 0.01) << " ms, 99th percentile "
                << percentile(listed, 0.99) << " ms";
    }
    std::cout << figures.str() << "\n";
    RecordProperty("figures", figures.str());
    EXPECT_NEAR(median, expected, 0.5) << figures.str();
    // The far tail is the machine's: a pseudo-terminal hands its bytes over in a kernel worker
    // that no priority of ours reaches, and on a loaded machine a few come a millisecond or
    // two late. So the tail is asked of 95 % of the answers, and the figures tell the rest.
    EXPECT_LE(outside, captured.size() / 20) << figures.str();
}

}  // namespace
