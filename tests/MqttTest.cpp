// vestrel-decode --mqtt against Debian's mosquitto, started here on the loopback address:
// vestrel-capture on a simulated bus piped into the decoder, as the station's service runs
// them, with hamlib's rigctl setting the radio. What is retained must be what the radio says;
// the broker restarted, a publisher killed and a broker that refuses the login or whose
// certificate does not verify, each as a station's operator would meet them.

#include "Pcapng.h"
#include "support/CapturePackets.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/Mosquitto.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string decoder = VESTREL_DECODE;
const std::string capturer = VESTREL_CAPTURE;

// Why the tests cannot run here, or empty.
std::string missing(bool withHamlib) {
    if (Mosquitto::program().empty()) return "mosquitto, mosquitto_sub or mosquitto_pub is not installed";
    if (withHamlib && !installed("rigctl")) return "hamlib's rigctl is not installed";
    const ShellRun run = shell(::quoted(decoder) + " --mqtt mqtt://127.0.0.1:1 < /dev/null 2>&1");
    if (run.output.find("has no MQTT") != std::string::npos) return "this vestrel-decode is built without libmosquitto";
    return {};
}

// A simulated bus with its radio, ports for the programs on it, and one more for the tests
// to listen on.
class Bus {
public:
    Bus(const std::string& name, const std::string& radio, int ports) : listening(temporaryPath(name + "-listening")) {
        std::vector<std::string> options{"--bus", "--radio", radio, "--link", listening};
        for (int i = 0; i < ports; ++i) {
            links.push_back(temporaryPath(name + "-" + std::to_string(i)));
            options.insert(options.end(), {"--link", links.back()});
        }
        MonitorProcess::Options running;
        running.program = simulator;
        process = std::make_unique<MonitorProcess>(options, terminal, running);
        waitFor(listening);
        for (const std::string& link : links) waitFor(link);
    }
    ~Bus() {
        process->signal(SIGTERM);
        process->wait(5s);
    }
    const std::string listening;
    std::vector<std::string> links;

private:
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> process;
};

// rigctl as a user runs it against an IC-7300 (model 3073) at the radio's address.
ShellRun rigctl(const std::string& port, const std::string& radio, const std::string& commands) {
    return shell("timeout 60 rigctl -m 3073 -C civaddr=0x" + radio + " -r " + port + " -s 19200 " + commands +
                 " 2>/dev/null");
}

// What the radio itself says it is tuned to, read by a rigctl of its own (no cache) on the
// bus's first port once the bus has settled: the radio tells a change once the wire has been
// quiet a while, and a rigctl that starts just then collides with it. hamlib, confused by
// the garbled answers, may then select VFO B, and the read itself changes the radio.
struct Tuned {
    std::string frequency, mode, ptt;  // ptt as the bare topic says it: true or false
};

Tuned readRadio(const Bus& bus, const std::string& radio) {
    const Port listener(bus.listening);
    if (!busSettles(listener)) {
        ADD_FAILURE() << "the bus never settled: the radio was not read";
        return {};
    }
    const std::vector<std::string> said = lines(rigctl(bus.links[0], radio, "f m t").output);
    if (said.size() != 4) return {};
    return Tuned{said[0], said[1], said[3] == "1" ? "true" : "false"};
}

// vestrel-capture on a bus port piped into vestrel-decode --mqtt. The decoder is the job
// itself (bash execs it, reading the capture through a pipe), so that its signals and its
// status are its own.
class Publisher {
public:
    Publisher(const std::string& port, int brokerPort, const std::string& station, const std::string& options = "") {
        const std::string command = "exec " + ::quoted(decoder) + " --mqtt mqtt://127.0.0.1:" + std::to_string(brokerPort) +
                                    " --station " + station + " " + options + " < <(exec " + ::quoted(capturer) +
                                    " 19200 " + ::quoted(port) + " -w -)";
        MonitorProcess::Options running;
        running.program = "/bin/bash";
        process = std::make_unique<MonitorProcess>(std::vector<std::string>{"-c", command}, terminal, running);
    }
    ~Publisher() {
        ::kill(-process->pid(), SIGKILL);  // the capture too: the job's process group
    }
    void signal(int number) const { process->signal(number); }
    int wait(milliseconds within) { return process->wait(within); }
    std::string errors() { return process->errors(); }

private:
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> process;
};

// How what the broker retains for a radio differs from what the radio says; empty when not.
std::string differences(const std::map<std::string, std::string>& retained, const std::string& station,
                        const std::string& radio, const Tuned& tuned) {
    const std::string base = "vestrel/" + station + "/";
    const std::string topic = base + "radio/" + radio + "/";
    const auto value = [&](const std::string& name) {
        const auto found = retained.find(name);
        return found == retained.end() ? std::string("(none)") : found->second;
    };
    std::string said;
    const auto expect = [&](const std::string& name, const std::string& wanted) {
        if (value(name) != wanted) said += name + " is " + value(name) + ", not " + wanted + "; ";
    };
    expect(base + "status", "online");
    expect(topic + "frequency_hz", tuned.frequency);
    expect(topic + "mode", tuned.mode);
    expect(topic + "ptt", tuned.ptt);
    expect(topic + "tx_frequency_hz", tuned.frequency);  // split is off
    const std::string state = value(topic + "state");
    for (const std::string& field : {std::string("\"kind\":\"radio\""), "\"address\":\"" + radio + "\"",
                                     "\"frequency_hz\":" + tuned.frequency + ",", "\"mode\":\"" + tuned.mode + "\"",
                                     "\"ptt\":" + tuned.ptt}) {
        if (state.find(field) == std::string::npos) said += topic + "state " + state + " lacks " + field + "; ";
    }
    return said;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class Stations : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = missing(true);
        if (!why.empty()) GTEST_SKIP() << "SKIPPED: " << why;
    }
};

// Three stations on one broker, each a bus with its radio. They start before the broker is
// there, and get to it by themselves; after a script of sets every station's retained state is
// its radio's; a set the radio refuses and a change of the unselected VFO change nothing; a
// broker restarted without persistence has every state back within 5 s.
TEST_F(Stations, EachRadiosStateIsRetainedAsTheRadioSaysItAndComesBackAfterTheBrokerRestarts) {
    struct Station {
        std::string name, radio, sets;
    };
    const std::vector<Station> stations = {
        {"alpha", "94", "F 14074000 M USB 2400 T 1 T 0"},
        {"bravo", "A4", "F 7030000 M CW 500 T 1"},
        {"charlie", "94", "F 3573000 M LSB 2400 F 3574000"},
    };
    Mosquitto broker;
    std::vector<std::unique_ptr<Bus>> buses;
    std::vector<std::unique_ptr<Publisher>> publishers;
    for (const Station& station : stations) {
        buses.push_back(std::make_unique<Bus>(station.name, station.radio, 3));
        publishers.push_back(std::make_unique<Publisher>(buses.back()->links[1], broker.port(), station.name, "--mqtt-events"));
    }
    std::this_thread::sleep_for(1500ms);  // a first attempt and a retry, with nobody listening
    ASSERT_TRUE(broker.start()) << broker.log();

    std::vector<std::thread> scripts;
    std::vector<ShellRun> ran(stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
        scripts.emplace_back([&, i] { ran[i] = rigctl(buses[i]->links[0], stations[i].radio, stations[i].sets); });
    }
    for (std::thread& script : scripts) script.join();
    std::vector<Tuned> tuned;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        ASSERT_EQ(ran[i].status, 0) << stations[i].name;
        tuned.push_back(readRadio(*buses[i], stations[i].radio));
        ASSERT_FALSE(tuned.back().frequency.empty()) << stations[i].name << ": rigctl read nothing back";
    }
    EXPECT_EQ(tuned[0].frequency, "14074000");
    EXPECT_EQ(tuned[1].ptt, "true");
    const auto allRetained = [&] {
        const auto retained = broker.retained("vestrel/#");
        std::string wrong;
        for (std::size_t i = 0; i < stations.size(); ++i) {
            wrong += differences(retained, stations[i].name, stations[i].radio, tuned[i]);
        }
        return wrong;
    };
    EXPECT_EQ(eventually(allRetained, 10s), "");

    // At alpha: rigctl tunes to 144.3 MHz, which the IC-7300 refuses, and a controller sets
    // the unselected VFO's frequency and mode; the radio's state stays as it was.
    {
        Subscriber watcher(broker, "vestrel/alpha/#");
        rigctl(buses[0]->links[0], "94", "F 144300000");
        Port controller(buses[0]->links[2]);
        ASSERT_TRUE(busSettles(controller));  // the radio has told its state after rigctl's VFO swaps
        controller.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x25, 0x01, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}));  // 7.100 MHz
        EXPECT_NE(controller.receiveUntil(bytes({0xFB, 0xFD}), 2s).find(bytes({0xFB, 0xFD})), std::string::npos);
        controller.send(bytes({0xFE, 0xFE, 0x94, 0xE0, 0x26, 0x01, 0x03, 0x00, 0x01, 0xFD}));  // CW
        EXPECT_NE(controller.receiveUntil(bytes({0xFB, 0xFD}), 2s).find(bytes({0xFB, 0xFD})), std::string::npos);
        // The decoder has had them all once the broker has the last one's request (and a
        // moment for its answer).
        ASSERT_TRUE(watcher.waitFor("unselected VFO mode CW", 5s)) << watcher.lines();
        std::this_thread::sleep_for(300ms);
        const std::string seen = watcher.lines();
        EXPECT_NE(seen.find("\"role\":\"request\",\"frequency_hz\":144300000"), std::string::npos) << seen;
        EXPECT_NE(seen.find("\"reply\":\"NG\""), std::string::npos) << seen;
        // rigctl swaps VFO A and B to try the other, and back: the state follows the swaps,
        // and never takes the refused frequency, nor the unselected VFO's for the selected one.
        EXPECT_EQ(seen.find("vestrel/alpha/radio/94/mode"), std::string::npos) << seen;
        for (const std::string& line : lines(seen)) {
            if (line.rfind("vestrel/alpha/radio/", 0) == 0 || line.find("\"kind\":\"radio\"") != std::string::npos) {
                EXPECT_EQ(line.find("144300000"), std::string::npos) << line;
                EXPECT_EQ(line.find(",\"frequency_hz\":7100000"), std::string::npos) << line;
                EXPECT_EQ(line.find("tx_frequency_hz\":7100000"), std::string::npos) << line;
                EXPECT_NE(line.rfind("vestrel/alpha/radio/94/frequency_hz 7100000", 0), 0u) << line;
            }
        }
        EXPECT_EQ(readRadio(*buses[0], "94").frequency, tuned[0].frequency) << "the radio changed";
        EXPECT_EQ(differences(broker.retained("vestrel/alpha/#"), "alpha", "94", tuned[0]), "");
    }

    // The broker restarted without persistence has forgotten everything: every publisher
    // gets back to it and says it all again.
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.log();
    const auto restarted = steady_clock::now();
    const std::string afterRestart = eventually(allRetained, 5s);
    EXPECT_EQ(afterRestart, "") << duration<double>(steady_clock::now() - restarted).count() << " s after the restart";

    for (std::size_t i = 0; i < stations.size(); ++i) {
        const std::string said = publishers[i]->errors();
        const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
        EXPECT_EQ(occurrences(said, "cannot reach the MQTT broker " + url), 1u) << said;
        EXPECT_EQ(occurrences(said, "lost the MQTT broker " + url), 1u) << said;
        EXPECT_EQ(occurrences(said, "publishing to the MQTT broker " + url + " again"), 2u) << said;
    }
}

// Home Assistant's discovery: a device per radio with its three entities, each retained, and
// published again when Home Assistant says it is back. A publisher that ends cleanly says
// offline at once; one that is killed is said offline by its will within 1.5 keep-alives.
TEST_F(Stations, HomeAssistantFindsTheRadioAndEveryPublisherIsOfflineWhenItEnds) {
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    Bus bus("delta", "94", 3);
    Publisher delta(bus.links[1], broker.port(), "delta", "--homeassistant --mqtt-keepalive 5 --name 94=IC-7300");
    Publisher echo(bus.links[2], broker.port(), "echo", "--homeassistant=ha");
    ASSERT_EQ(rigctl(bus.links[0], "94", "F 14074000 M USB 2400").status, 0);
    const Tuned tuned = readRadio(bus, "94");
    ASSERT_EQ(tuned.frequency, "14074000");
    EXPECT_EQ(eventually([&] { return differences(broker.retained("vestrel/delta/#"), "delta", "94", tuned); }, 10s), "");

    const std::string config = "homeassistant/sensor/vestrel_delta_94/frequency/config";
    const std::vector<std::pair<std::string, std::vector<std::string>>> entities = {
        {config,
         {"\"unique_id\":\"vestrel_delta_94_frequency\"", "\"state_topic\":\"vestrel/delta/radio/94/frequency_hz\"",
          "\"device_class\":\"frequency\"", "\"unit_of_measurement\":\"Hz\""}},
        {"homeassistant/sensor/vestrel_delta_94/tx_frequency/config",
         {"\"unique_id\":\"vestrel_delta_94_tx_frequency\"", "\"state_topic\":\"vestrel/delta/radio/94/tx_frequency_hz\"",
          "\"device_class\":\"frequency\"", "\"unit_of_measurement\":\"Hz\""}},
        {"homeassistant/sensor/vestrel_delta_94/mode/config",
         {"\"unique_id\":\"vestrel_delta_94_mode\"", "\"state_topic\":\"vestrel/delta/radio/94/mode\""}},
        {"homeassistant/binary_sensor/vestrel_delta_94/ptt/config",
         {"\"unique_id\":\"vestrel_delta_94_ptt\"", "\"state_topic\":\"vestrel/delta/radio/94/ptt\"",
          "\"payload_on\":\"true\"", "\"payload_off\":\"false\""}},
    };
    const auto discovered = [&] {
        const auto retained = broker.retained("homeassistant/#");
        std::string wrong;
        for (const auto& [topic, fields] : entities) {
            const auto found = retained.find(topic);
            if (found == retained.end()) {
                wrong += topic + " is missing; ";
                continue;
            }
            for (const std::string& field :
                 {std::string("\"availability_topic\":\"vestrel/delta/status\""),
                  std::string("\"device\":{\"identifiers\":[\"vestrel_delta_94\"],\"name\":\"IC-7300 at delta\"")}) {
                if (found->second.find(field) == std::string::npos) wrong += topic + " lacks " + field + "; ";
            }
            for (const std::string& field : fields) {
                if (found->second.find(field) == std::string::npos) wrong += topic + " lacks " + field + "; ";
            }
        }
        return wrong;
    };
    EXPECT_EQ(eventually(discovered, 5s), "");
    EXPECT_NE(broker.retained("ha/#").count("ha/sensor/vestrel_echo_94/frequency/config"), 0u) << "a prefix of its own";

    // Home Assistant restarted: its retained configs were deleted meanwhile, and it says online.
    for (const auto& entity : entities) ASSERT_TRUE(broker.publish(entity.first, "", true));
    ASSERT_EQ(broker.retained("homeassistant/#").count(config), 0u);
    ASSERT_TRUE(broker.publish("homeassistant/status", "online", false));
    EXPECT_EQ(eventually(discovered, 5s), "");

    // A clean end: offline at once, long before any keep-alive could have run out.
    const auto stopped = steady_clock::now();
    echo.signal(SIGTERM);
    const int status = echo.wait(5s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << echo.errors();
    EXPECT_EQ(broker.retained("vestrel/echo/status")["vestrel/echo/status"], "offline");
    EXPECT_LT(duration<double>(steady_clock::now() - stopped).count(), 5.0);

    // Killed: the broker says offline for it, by the will, within 1.5 keep-alives of 5 s.
    Subscriber watcher(broker, "vestrel/delta/status");
    const auto killed = steady_clock::now();
    delta.signal(SIGKILL);
    EXPECT_TRUE(watcher.waitFor("vestrel/delta/status offline", 8500ms)) << watcher.lines();
    const double seconds = duration<double>(steady_clock::now() - killed).count();
    EXPECT_LE(seconds, 1.5 * 5 + 0.5) << "the will came " << seconds << " s after the kill";
    EXPECT_EQ(broker.retained("vestrel/delta/status")["vestrel/delta/status"], "offline");
}

// A decoder of a live input that never ends (only a signal or the broker ends it), with the
// terminal as its standard input.
class LiveDecoder {
public:
    explicit LiveDecoder(const std::string& options) {
        MonitorProcess::Options running;
        running.program = "/bin/sh";
        process = std::make_unique<MonitorProcess>(std::vector<std::string>{"-c", "exec " + ::quoted(decoder) + " " + options},
                                                   terminal, running);
    }
    MonitorProcess& operator*() { return *process; }
    MonitorProcess* operator->() { return process.get(); }

private:
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> process;
};

// What the errors say once they hold text, waiting up to within; empty if they never do.
std::string errorsHolding(MonitorProcess& process, const std::string& text, steady_clock::duration within) {
    const auto until = steady_clock::now() + within;
    std::string said = process.errors();
    while (said.find(text) == std::string::npos && steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        said = process.errors();
    }
    return said.find(text) == std::string::npos ? std::string() : said;
}

class Publishing : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = missing(false);
        if (!why.empty()) GTEST_SKIP() << "SKIPPED: " << why;
    }
};

// The events topic carries a message per frame only when --mqtt-events asks; the states and
// the figures come either way. --homeassistant takes a prefix only after =: the argument
// after it is the file to read, as it is after any flag.
TEST_F(Publishing, EventsOnlyWhenAskedAndHomeAssistantNeverTakesTheNextArgument) {
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string listing = writeFile("tuned.txt", "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n");
    const std::string url = "--mqtt mqtt://127.0.0.1:" + std::to_string(broker.port());
    Subscriber watcher(broker, "vestrel/+/events");

    const ShellRun plain = shell(::quoted(decoder) + " " + url + " --station plain --homeassistant " + ::quoted(listing) +
                                 " < /dev/null 2>&1");
    EXPECT_EQ(plain.status, 0) << plain.output;
    // Events that come before the broker has the connection are counted, not kept: these come
    // a second late, as live input does.
    const ShellRun evented = shell("(sleep 1; cat " + ::quoted(listing) + ") | " + ::quoted(decoder) + " " + url +
                                   " --station evented --mqtt-events --homeassistant=ha - 2>&1");
    EXPECT_EQ(evented.status, 0) << evented.output;

    for (const std::string station : {"plain", "evented"}) {
        const auto retained = broker.retained("vestrel/" + station + "/#");
        EXPECT_EQ(retained.count("vestrel/" + station + "/radio/94/frequency_hz") ? retained.at("vestrel/" + station + "/radio/94/frequency_hz") : "",
                  "14074000")
            << station << ": the listing was not read";
        EXPECT_NE(retained.count("vestrel/" + station + "/stats"), 0u) << station;
        EXPECT_EQ(retained.count("vestrel/" + station + "/events"), 0u) << station << ": events are never retained";
    }
    EXPECT_NE(broker.retained("homeassistant/#").count("homeassistant/sensor/vestrel_plain_94/frequency/config"), 0u);
    const auto ha = broker.retained("ha/#");
    EXPECT_NE(ha.count("ha/sensor/vestrel_evented_94/frequency/config"), 0u);
    EXPECT_EQ(broker.retained("homeassistant/#").count("homeassistant/sensor/vestrel_evented_94/frequency/config"), 0u);

    EXPECT_TRUE(watcher.waitFor("\"frequency_hz\":14074000", 5s)) << watcher.lines();
    std::this_thread::sleep_for(300ms);
    const std::string seen = watcher.lines();
    EXPECT_EQ(occurrences(seen, "vestrel/evented/events {\"kind\":\"frame\""), 2u) << seen;
    EXPECT_EQ(seen.find("vestrel/plain/events"), std::string::npos) << seen;
    ::unlink(listing.c_str());
}

// The stats count the frames that the capture dropped while its reader stalled, as the
// gaps it marked in the file say: 7 in the first, 3 more in the second.
TEST_F(Publishing, TheStatsCountTheFramesLostToAStalledReader) {
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string frame("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
    const std::uint64_t t = 1'700'000'000'000'000'000ull;
    const std::string gapped = writeFile("gapped.pcapng", captureFile({{t, frame}}) +
                                                               pcapng::interfaceStatistics(t + 1'000'000'000, 7) +
                                                               pcapng::interfaceStatistics(t + 2'000'000'000, 10));
    const std::string whole = writeFile("whole.pcapng", captureFile({{t, frame}}));
    const std::string url = "--mqtt mqtt://127.0.0.1:" + std::to_string(broker.port());
    for (const auto& [station, file, count] : {std::tuple<std::string, std::string, const char*>{"gapped", gapped, "10"},
                                               {"whole", whole, "0"}}) {
        const ShellRun run = shell(::quoted(decoder) + " " + url + " --station " + station + " " + ::quoted(file) +
                                   " < /dev/null 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        const auto retained = broker.retained("vestrel/" + station + "/stats");
        const std::string stats = retained.count("vestrel/" + station + "/stats") ? retained.at("vestrel/" + station + "/stats") : "";
        EXPECT_NE(stats.find(std::string("\"frames_lost\":") + count + ","), std::string::npos) << station << ": " << stats;
    }
    ::unlink(gapped.c_str());
    ::unlink(whole.c_str());
}

// Two decoders under one --station take the broker's connection from each other: the one
// started later stops with status 1, each says so naming the station and --station, neither
// blames the broker, and the first goes on publishing without flapping.
// From a hub's record, the figures count per program too: what each sent the radio, the
// answers it received, its requests left unanswered, its name cut to a metric's letters.
TEST_F(Publishing, TheFiguresOfAHubsRecordCountPerProgram) {
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::uint64_t t = 1'700'000'000'000'000'000, ms = 1'000'000;
    const std::string read("\xFE\xFE\x94\xE0\x03\xFD", 6), answer("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
    const std::string record = writeFile(
        "hub.pcapng", recordFile({"/dev/ttyUSB0", "wsjtx", "log-4"},
                                 {{1, 1, t, read}, {0, 2, t, read}, {0, 1, t + 9 * ms, answer}, {1, 2, t + 9 * ms, answer},
                                  {2, 1, t + 20 * ms, read}, {0, 2, t + 20 * ms, read}}));
    const ShellRun run = shell(::quoted(decoder) + " --mqtt mqtt://127.0.0.1:" + std::to_string(broker.port()) +
                               " --station hub " + ::quoted(record) + " < /dev/null 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    const auto retained = broker.retained("vestrel/hub/stats");
    ASSERT_EQ(retained.count("vestrel/hub/stats"), 1u);
    const std::string& stats = retained.at("vestrel/hub/stats");
    for (const std::string figure : {"\"sent_program_wsjtx\":1,\"requests_program_wsjtx\":1,\"answers_program_wsjtx\":1,"
                                     "\"unanswered_program_wsjtx\":0",
                                     "\"sent_program_log_4\":1,\"requests_program_log_4\":1,\"answers_program_log_4\":0,"
                                     "\"unanswered_program_log_4\":1"}) {
        EXPECT_NE(stats.find(figure), std::string::npos) << figure << " in " << stats;
    }
}

TEST_F(Publishing, ASecondPublisherOfAStationStopsAndTheFirstGoesOn) {
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string options = "--mqtt mqtt://127.0.0.1:" + std::to_string(broker.port()) + " --station twin";
    const auto online = [&] {
        const std::string said = broker.retained("vestrel/twin/status")["vestrel/twin/status"];
        return said == "online" ? std::string() : "status " + said;
    };
    LiveDecoder first(options);
    ASSERT_EQ(eventually(online, 5s), "") << first->errors();
    std::this_thread::sleep_for(500ms);  // its start well before the second's

    LiveDecoder second(options);
    const int status = second->wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << second->errors();
    const std::string secondSaid = second->errors();
    EXPECT_NE(secondSaid.find("station twin is already published to the MQTT broker mqtt://127.0.0.1:" +
                              std::to_string(broker.port()) + " by another program, started before this one"),
              std::string::npos)
        << secondSaid;
    EXPECT_NE(secondSaid.find("--station"), std::string::npos) << secondSaid;
    const std::string firstSaid = errorsHolding(*first, "took over", 5s);
    EXPECT_NE(firstSaid.find("another program publishing as station twin took over this one's connection"),
              std::string::npos)
        << first->errors();
    EXPECT_NE(firstSaid.find("--station"), std::string::npos) << firstSaid;
    for (const std::string& said : {secondSaid, first->errors()}) {
        EXPECT_EQ(said.find("lost the MQTT broker"), std::string::npos) << said;
    }

    // The first is online again and stays so.
    EXPECT_EQ(eventually(online, 10s), "") << first->errors();
    Subscriber watcher(broker, "vestrel/twin/status");
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(watcher.lines().find("offline"), std::string::npos) << watcher.lines();
    EXPECT_EQ(first->wait(0ms), -1) << "the first ended: " << first->errors();
    EXPECT_EQ(occurrences(first->errors(), "took over"), 1u) << first->errors();
}

// A broker that stops answering (stopped, its connection open) is said as a keep-alive
// time-out, not an unknown error, and published to again once it answers.
TEST_F(Publishing, ABrokerThatStopsAnsweringIsAKeepAliveTimeOut) {
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
    LiveDecoder run("--mqtt " + url + " --station silent --mqtt-keepalive 5");
    ASSERT_EQ(eventually(
                  [&] {
                      const std::string said = broker.retained("vestrel/silent/status")["vestrel/silent/status"];
                      return said == "online" ? std::string() : "status " + said;
                  },
                  5s),
              "")
        << run->errors();
    broker.pause(true);
    const std::string said = errorsHolding(*run, "lost the MQTT broker", 20s);
    broker.pause(false);
    EXPECT_NE(said.find("vestrel-decode: lost the MQTT broker " + url +
                        ": keep-alive time-out: the broker has stopped answering (trying again"),
              std::string::npos)
        << run->errors();
    EXPECT_EQ(run->errors().find("unknown"), std::string::npos) << run->errors();
    EXPECT_NE(errorsHolding(*run, "publishing to the MQTT broker " + url + " again", 15s), "") << run->errors();
}

// The password is in no process's command line.
std::string commandLinesHolding(const std::string& secret) {
    std::string found;
    DIR* processes = opendir("/proc");
    while (dirent* entry = processes ? readdir(processes) : nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find(secret) != std::string::npos) found += std::string(entry->d_name) + " ";
    }
    if (processes) closedir(processes);
    return found;
}

// A certificate authority of the test's own, a broker certificate it signed for 127.0.0.1,
// and another authority that signed nothing; in the broker's folder.
bool makeCertificates(const std::string& folder) {
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    const std::string commands =
        "cd " + ::quoted(folder) + " && openssl req -x509 " + key +
        " -subj /CN=Vestrel-test-CA -keyout ca.key -out ca.crt && openssl req -x509 " + key +
        " -subj /CN=Another-CA -keyout other.key -out other.crt && openssl req " + key +
        " -subj /CN=127.0.0.1 -keyout broker.key -out broker.csr && printf 'subjectAltName=IP:127.0.0.1\\n' > san && "
        "openssl x509 -req -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san "
        "-out broker.crt && chmod 644 *.key";
    return shell("(" + commands + ") >/dev/null 2>&1").status == 0;
}

class Refusals : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = missing(false);
        if (!why.empty()) GTEST_SKIP() << "SKIPPED: " << why;
    }
};

// A broker that refuses the login, or whose certificate does not verify, ends the decoder
// with a message that names the broker and why, and status 1; the same broker taken with
// the right password or authority is published to. The password shows nowhere.
TEST_F(Refusals, AWrongPasswordOrAuthorityEndsWithItsReasonAndTheRightOnesArePublishedTo) {
    const std::string password = "tuned-to-" + std::to_string(getpid());
    const std::string folder = temporaryPath("tls");
    ::mkdir(folder.c_str(), 0755);
    const bool tls = installed("openssl") && makeCertificates(folder);
    Mosquitto logins(Mosquitto::Options{"vestrel", password, "", ""});
    Mosquitto secure(Mosquitto::Options{"", "", folder + "/broker.crt", folder + "/broker.key"});
    ASSERT_TRUE(logins.start()) << logins.log();
    if (tls) {
        ASSERT_TRUE(secure.start()) << secure.log();
    }
    const std::string passwordFile = writeFile("password", password + "\n");
    const std::string wrongFile = writeFile("wrong-password", "not-" + password + "\n");
    const std::string loginUrl = "mqtt://vestrel@127.0.0.1:" + std::to_string(logins.port());
    const std::string secureUrl = "mqtts://127.0.0.1:" + std::to_string(secure.port());

    struct Case {
        const char* what;
        std::string options, environment;  // environment: VESTREL_MQTT_PASSWORD, when not empty
        bool needsTls;
        std::string message;  // empty: it runs and publishes
        const Mosquitto* broker;
        std::string station;
    };
    const std::vector<Case> cases = {
        {"wrong password from the environment", "--mqtt " + loginUrl, "not-" + password, false,
         "vestrel-decode: the MQTT broker " + loginUrl + " refused the login: ", &logins, "wrong1"},
        {"wrong password from a file", "--mqtt " + loginUrl + " --mqtt-password-file " + wrongFile, "", false,
         "vestrel-decode: the MQTT broker " + loginUrl + " refused the login: ", &logins, "wrong2"},
        {"no password at all", "--mqtt " + loginUrl, "", false,
         "vestrel-decode: the MQTT broker " + loginUrl + " refused the login: ", &logins, "wrong3"},
        {"another authority", "--mqtt " + secureUrl + " --mqtt-cafile " + folder + "/other.crt", "", true,
         "vestrel-decode: the MQTT broker " + secureUrl + " has a certificate that does not verify against " + folder +
             "/other.crt: certificate verify failed",
         &secure, "wrong4"},
        {"the system's authorities", "--mqtt " + secureUrl, "", true,
         "vestrel-decode: the MQTT broker " + secureUrl +
             " has a certificate that does not verify against the system's certificate authorities",
         &secure, "wrong5"},
        {"right password from the environment", "--mqtt " + loginUrl, password, false, "", &logins, "right1"},
        {"right password from a file", "--mqtt " + loginUrl + " --mqtt-password-file " + passwordFile, "", false, "",
         &logins, "right2"},
        {"its own authority", "--mqtt " + secureUrl + " --mqtt-cafile " + folder + "/ca.crt", "", true, "", &secure,
         "right3"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        if (test.needsTls && !tls) {
            std::cout << "SKIPPED: " << test.what << " (no openssl to make certificates)\n";
            continue;
        }
        if (test.environment.empty()) {
            unsetenv("VESTREL_MQTT_PASSWORD");
        } else {
            setenv("VESTREL_MQTT_PASSWORD", test.environment.c_str(), 1);
        }
        PseudoTerminal terminal;  // live input that never ends: only the broker ends it
        MonitorProcess::Options running;
        running.program = "/bin/sh";
        MonitorProcess run({"-c", "exec " + ::quoted(decoder) + " " + test.options + " --station " + test.station},
                           terminal, running);
        unsetenv("VESTREL_MQTT_PASSWORD");
        if (!test.message.empty()) {
            const int status = run.wait(10s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << run.errors();
            EXPECT_EQ(lines(run.errors()).size(), 1u) << run.errors();
            EXPECT_EQ(run.errors().rfind(test.message, 0), 0u) << run.errors();
        } else if (test.broker == &logins) {
            EXPECT_EQ(eventually(
                          [&] {
                              const std::string said = logins.retained("vestrel/" + test.station + "/status")
                                                           ["vestrel/" + test.station + "/status"];
                              return said == "online" ? std::string() : "status " + said;
                          },
                          5s),
                      "")
                << run.errors();
        } else {  // mosquitto_sub over TLS, with the authority
            const auto online = [&] {
                const ShellRun sub = shell("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(secure.port()) +
                                           " --cafile " + ::quoted(folder + "/ca.crt") + " -t vestrel/" + test.station +
                                           "/status --retained-only -W 1 2>/dev/null");
                return sub.output == "online\n" ? std::string() : sub.output;
            };
            EXPECT_EQ(eventually(online, 5s), "") << run.errors();
        }
        EXPECT_EQ(commandLinesHolding(password), "");
        EXPECT_EQ(run.errors().find(password), std::string::npos) << run.errors();
        run.signal(SIGTERM);
        EXPECT_NE(run.wait(5s), -1);
    }
    shell("rm -rf " + ::quoted(folder));
    ::unlink(passwordFile.c_str());
    ::unlink(wrongFile.c_str());
}

}  // namespace
