// vestrel-station, the wrapper that the station's systemd unit runs, as it runs there: from an
// install of its own (the programs beside it in usr/bin, its settings in etc/vestrel), with
// the real capture and decoder. The port is /dev/tty, the pseudo-terminal that the test
// gives it as its terminal, so that the bus is a real terminal device in /dev; N1MM's
// RadioInfo shows what the decoder publishes.

#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/Mosquitto.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/UdpReceiver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string wrapperSource = VESTREL_SOURCE_FOLDER "/packaging/station/vestrel-station";
const std::string settingsWrong = "status 78";

// An install in a folder of its own: the wrapper from the sources, the programs of this build.
class Install {
public:
    Install() : root(temporaryPath("station-" + std::to_string(++made))) {
        shell("rm -rf " + quoted(root) + " && mkdir -p " + quoted(root) + "/usr/libexec/vestrel " + quoted(root) +
              "/usr/bin " + quoted(root) + "/etc/vestrel " + quoted(root) + "/tmp " + quoted(root) + "/run && cp " + quoted(wrapperSource) +
              " " + quoted(wrapper()) + " && ln -s " + quoted(VESTREL_RELEASE_PORT) + " " + quoted(root) +
              "/usr/libexec/vestrel/vestrel-release-port && ln -s " + quoted(VESTREL_CAPTURE) + " " + quoted(root) +
              "/usr/bin/vestrel-capture && ln -s " + quoted(VESTREL_DECODE) + " " + quoted(root) +
              "/usr/bin/vestrel-decode && ln -s " + quoted(VESTREL_HUB) + " " + quoted(root) + "/usr/bin/vestrel-hub");
    }
    ~Install() { shell("rm -rf " + quoted(root)); }
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

    std::string wrapper() const { return root + "/usr/libexec/vestrel/vestrel-station"; }
    std::string program(const std::string& name) const { return root + "/usr/bin/" + name; }
    void settings(const std::string& file, const std::string& text) const {
        std::ofstream(root + "/etc/vestrel/" + file) << text;
    }
    // The folder the wrapper's pipe goes in (its TMPDIR): empty once it has ended.
    std::string scratch() const { return root + "/tmp"; }
    // The service's runtime folder, which systemd keeps over its restarts.
    std::string runtime() const { return root + "/run"; }

    const std::string root;

private:
    static inline int made = 0;
};

// The wrapper on a terminal of its own, as systemd starts it, with the install's TMPDIR and
// its root as the working folder.
class Station {
public:
    // asUser: as the unprivileged user, as the unit runs it.
    Station(const Install& install, const std::vector<std::string>& arguments, bool asUser = false) {
        setenv("TMPDIR", install.scratch().c_str(), 1);
        setenv("RUNTIME_DIRECTORY", install.runtime().c_str(), 1);
        MonitorProcess::Options options;
        options.unprivileged = asUser;
        options.program = install.wrapper();
        options.workingDirectory = install.root;
        process = std::make_unique<MonitorProcess>(arguments, terminal, options);
        unsetenv("TMPDIR");
        unsetenv("RUNTIME_DIRECTORY");
    }
    // "status N", "signal N" or "running".
    std::string ended(std::chrono::milliseconds within = 10s) {
        const int status = process->wait(within);
        if (status == -1) return "running";
        return WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
    }
    PseudoTerminal terminal;
    std::unique_ptr<MonitorProcess> process;
};

// The command lines of the processes that run a program of the install, by the program; of
// every process when program is empty.
std::vector<std::vector<std::string>> commandLines(const std::string& program) {
    std::vector<std::vector<std::string>> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\0', at);
            arguments.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        if (!arguments.empty() && (program.empty() || arguments[0] == program)) found.push_back(arguments);
    }
    closedir(proc);
    return found;
}

bool folderEmpty(const std::string& path) { return shell("ls -A " + quoted(path)).output.empty(); }

TEST(StationService, RefusesAPortThatIsNotADeviceNameInDev) {
    Install install;
    install.settings("station.conf", "N1MM=12060\n");
    for (const char* port : {"../ttyUSB0", "pts/0", "/dev/ttyUSB0", "-x", ".", "..", ".hidden", "", "tty USB0",
                             "$(touch x)", "ttyUSB0;id"}) {
        Station station(install, {port});
        EXPECT_EQ(station.ended(), settingsWrong) << port;
        EXPECT_EQ(station.process->errors(), "vestrel-station: wants the port's device name in /dev (ttyUSB0), not '" +
                                                 std::string(port) + "'\n");
    }
    Station none(install, {});
    EXPECT_EQ(none.ended(), settingsWrong);
    Station two(install, {"ttyUSB0", "ttyUSB1"});
    EXPECT_EQ(two.ended(), settingsWrong);
    EXPECT_NE(two.process->errors().find("wants one argument"), std::string::npos) << two.process->errors();
}

TEST(StationService, RefusesWrongSettingsNamingTheFileAndLine) {
    struct Case {
        std::string every, own, said;  // station.conf, station-null.conf, the message
    };
    const std::string folder = "/etc/vestrel/";
    const Case cases[] = {
        {"N1MM=12060\n# a comment\nBOGUS=1\n", "", "station.conf line 3: there is no setting BOGUS"},
        {"N1MM=12060\nRATE\n", "", "station.conf line 2: wants NAME=VALUE, not 'RATE'"},
        {"N1MM=12060\n", "\n  STATION shack\n", "station-null.conf line 2: wants NAME=VALUE, not 'STATION shack'"},
        {"N1MM=12060\nRATE=fast\n", "", "RATE wants a whole number, not 'fast'"},
        {"N1MM=12060\nRATE=-19200\n", "", "RATE wants a whole number, not '-19200'"},
        {"BROKER=mqtt://localhost\nKEEPALIVE=30s\n", "", "KEEPALIVE wants a whole number, not '30s'"},
        {"N1MM=12060\nRETRY_AFTER=$((1))\n", "", "RETRY_AFTER wants a whole number, not '$((1))'"},
        {"# BROKER=mqtt://localhost\n#N1MM=12060\n", "", "neither BROKER nor N1MM is set"},
        {"N1MM=12060\n", "N1MM=\n", "neither BROKER nor N1MM is set"},  // the port's own file wins
        {"N1MM=12060\nLINKS=wsjtx\n", "", "LINKS wants the paths of the links, each a file name in a folder "
                                          "(/run/vestrel/null/wsjtx), not 'wsjtx'"},
        {"N1MM=12060\nLINKS=/run/vestrel/null/\n", "", "LINKS wants the paths of the links"},
        {"N1MM=12060\nLINKS=\"/run/vestrel/null/wsjtx  /run/other/wsjtx\"\n", "",
         "LINKS names wsjtx twice: each link needs a file name of its own"},
    };
    for (const Case& test : cases) {
        Install install;
        install.settings("station.conf", test.every);
        if (!test.own.empty()) install.settings("station-null.conf", test.own);
        Station station(install, {"null"});
        EXPECT_EQ(station.ended(), settingsWrong) << test.said;
        const std::string said = station.process->errors();
        EXPECT_EQ(said.rfind("vestrel-station: ", 0), 0u) << said;
        EXPECT_NE(said.find(test.said), std::string::npos) << said;
        EXPECT_EQ(lines(said).size(), 1u) << said;
        EXPECT_TRUE(commandLines(install.program("vestrel-capture")).empty());
    }
    Install bare;
    Station station(bare, {"null"});
    EXPECT_EQ(station.ended(), settingsWrong);
    EXPECT_EQ(station.process->errors(),
              "vestrel-station: no settings: " + bare.root + "/etc/vestrel/station.conf is missing\n");
}

// A frequency broadcast of the radio at 94: 14.074000 MHz.
const std::string broadcast = bytes({0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});

TEST(StationService, PublishesThePortsBusWithEachSettingOneArgumentAsItStands) {
    UdpReceiver logger;
    Install install;
    const std::string target = "127.0.0.1:" + std::to_string(logger.port());
    install.settings("station.conf", "# every port's\nRATE = 9600\nSTATION=\"everywhere\"\nN1MM=" + target +
                                         "\n  N1MM_RADIOS = 94=3   A4=4\nRETRY_AFTER=1\n");
    install.settings("station-tty.conf", "STATION='shack-1'\n");
    Station station(install, {"tty"});
    const std::vector<std::vector<std::string>> capture{
        {install.program("vestrel-capture"), "9600", "/dev/tty", "-w", "-", "--ready-fd=3"}};
    const std::vector<std::vector<std::string>> decoder{{install.program("vestrel-decode"), "--station=shack-1",
                                                         "--n1mm=" + target, "--n1mm-radio=94=3",
                                                         "--n1mm-radio=A4=4"}};
    for (int i = 0; i < 400 && commandLines(install.program("vestrel-decode")).empty(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(commandLines(install.program("vestrel-capture")), capture);
    EXPECT_EQ(commandLines(install.program("vestrel-decode")), decoder);

    // The capture has the terminal once it has set it raw (the master side reads the
    // terminal's modes).
    const auto raw = [&] {
        termios modes{};
        return tcgetattr(station.terminal.master(), &modes) == 0 && (modes.c_lflag & ICANON) == 0;
    };
    for (int i = 0; i < 400 && !raw(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(raw()) << station.process->errors();
    station.terminal.send(broadcast);
    const auto told = logger.waitFor({"<StationName>shack-1</StationName>", "<RadioNr>3</RadioNr>",
                                      "<Freq>1407400</Freq>", "<IsConnected>True</IsConnected>"},
                                     10s);
    EXPECT_NE(told.text, "") << station.process->errors();

    // Stopped as systemd stops it: the decoder ends as it should, and tells the logger.
    const auto stopped = std::chrono::steady_clock::now();
    station.process->signal(SIGTERM);
    EXPECT_EQ(station.ended(), "status 0") << station.process->errors();
    EXPECT_NE(logger.waitFor({"<Freq>1407400</Freq>", "<IsConnected>False</IsConnected>"}, 5s, stopped).text, "");
    EXPECT_TRUE(commandLines(install.program("vestrel-capture")).empty());
    EXPECT_TRUE(commandLines(install.program("vestrel-decode")).empty());
    EXPECT_TRUE(folderEmpty(install.scratch()));
}

// What would fail again at once is tried again only after RETRY_AFTER seconds, and a decoder
// that ends by itself does not leave the capture running on a quiet bus.
TEST(StationService, AFailureThatWouldRecurIsTriedAgainAfterAPause) {
    struct Case {
        std::string port, settings;
        std::vector<std::string> said;
    };
    const std::string decoderEnded = "vestrel-station: vestrel-decode ended with status 2; trying again in 1 s\n";
    const Case cases[] = {
        {"tty", "N1MM=no-such-port:x\n", {"vestrel-decode: --n1mm wants [HOST:]PORT", decoderEnded}},
        // A value is never a file name pattern.
        {"tty", "N1MM=12060\nN1MM_RADIOS=94=1 *\n", {"--n1mm-radio: wants HEX=N, an address and a radio number "
                                                      "from 1, not '*'", decoderEnded}},
        {"null", "N1MM=12060\n", {"vestrel-capture: cannot use /dev/null: ",
                                  "vestrel-station: trying /dev/null again in 1 s\n"}},
    };
    for (const Case& test : cases) {
        Install install;
        install.settings("station.conf", test.settings + "RETRY_AFTER=1\n");
        const auto start = std::chrono::steady_clock::now();
        Station station(install, {test.port});
        EXPECT_EQ(station.ended(), "status 1") << test.port;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << test.port;
        for (const std::string& text : test.said) {
            EXPECT_NE(station.process->errors().find(text), std::string::npos) << station.process->errors();
        }
        EXPECT_TRUE(commandLines(install.program("vestrel-capture")).empty()) << test.port;
        EXPECT_TRUE(folderEmpty(install.scratch()));
    }
}

// Waits up to 5 s for the decoder to run, and gives its command lines.
std::vector<std::vector<std::string>> decoderRunning(const Install& install) {
    for (int i = 0; i < 1000 && commandLines(install.program("vestrel-decode")).empty(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    return commandLines(install.program("vestrel-decode"));
}

// The broker's settings, files named with what a shell would take for commands among them:
// each arrives whole, nothing in it runs, and the password itself is on no command line.
TEST(StationService, MqttSettingsReachTheDecoderAsTheyStandAndThePasswordNever) {
    if (Mosquitto::program().empty()) GTEST_SKIP() << "SKIPPED: mosquitto and mosquitto-clients are not installed";
    const ShellRun mqtt = shell(std::string(VESTREL_DECODE) + " --mqtt mqtt://127.0.0.1:1 </dev/null 2>&1");
    if (mqtt.output.find("has no MQTT") != std::string::npos) GTEST_SKIP() << "SKIPPED: " << mqtt.output;
    const std::string password = "s3cret horse battery";
    Mosquitto broker({"vestrel", password, "", ""});
    ASSERT_TRUE(broker.start()) << broker.log();

    Install install;
    const std::string odd = install.root + "/etc/vestrel/a b $(touch pwned) `touch pwned`; 'quoted' \"too\"";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    std::ofstream(odd + "/pass word") << password << "\n";
    const std::string url = "mqtt://vestrel@127.0.0.1:" + std::to_string(broker.port());
    install.settings("station.conf", "BROKER=" + url + "\nPASSWORD_FILE=" + odd +
                                         "/pass word\nKEEPALIVE=15\nHOMEASSISTANT=ha\nSTATION=shack\n");
    Station station(install, {"tty"});
    const std::vector<std::vector<std::string>> decoder{
        {install.program("vestrel-decode"), "--station=shack", "--mqtt=" + url,
         "--mqtt-password-file=" + odd + "/pass word", "--mqtt-keepalive=15", "--homeassistant=ha"}};
    EXPECT_EQ(decoderRunning(install), decoder) << station.process->errors();
    // Logged in: the password file was read through its path.
    std::string status;
    for (int i = 0; i < 50 && status != "online"; ++i) status = broker.retained("vestrel/shack/status")["vestrel/shack/status"];
    EXPECT_EQ(status, "online") << station.process->errors() << broker.log();
    for (const auto& arguments : commandLines("")) {
        for (const std::string& argument : arguments) EXPECT_EQ(argument.find("s3cret"), std::string::npos) << argument;
    }
    station.process->signal(SIGTERM);
    EXPECT_EQ(station.ended(), "status 0") << station.process->errors();
    EXPECT_EQ(broker.retained("vestrel/shack/status")["vestrel/shack/status"], "offline");
    EXPECT_FALSE(exists(install.root + "/pwned"));
    EXPECT_FALSE(exists(odd + "/pwned"));

    // TLS's files the same way (no broker there: the decoder tries again and again). They must
    // be a real certificate and key, or the decoder refuses them at once and is gone before
    // its command line can be seen: one PEM file holds both, for the CA, the cert and the key.
    if (!installed("openssl")) GTEST_SKIP() << "SKIPPED: openssl is not installed";
    const std::string pem = temporaryPath("station-tls.pem");
    ASSERT_EQ(shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Vestrel-test -keyout '" + pem +
                    ".key' -out '" + pem + "' 2>&1 && cat '" + pem + ".key' >> '" + pem + "'")
                  .status,
              0);
    {
        std::ifstream from(pem);
        std::ofstream(odd + "/tls files") << from.rdbuf();
    }
    install.settings("station.conf", "BROKER=mqtts://127.0.0.1:1\nCA_FILE=" + odd + "/tls files\nCERT_FILE=" + odd +
                                         "/tls files\nKEY_FILE= " + odd + "/tls files \n");
    Station secure(install, {"tty"});
    const std::vector<std::vector<std::string>> tls{
        {install.program("vestrel-decode"), "--mqtt=mqtts://127.0.0.1:1", "--mqtt-cafile=" + odd + "/tls files",
         "--mqtt-cert=" + odd + "/tls files", "--mqtt-key=" + odd + "/tls files"}};
    EXPECT_EQ(decoderRunning(install), tls) << secure.process->errors();
    secure.process->signal(SIGTERM);
    EXPECT_EQ(secure.ended(), "status 0") << secure.process->errors();
    EXPECT_FALSE(exists(install.root + "/pwned"));
}

// Whether the capture has the station's terminal: it reads the terminal's modes from the
// master side, raw once the capture has set the line up.
bool captureHasTheLine(const Station& station, std::chrono::milliseconds within = 5s) {
    const auto raw = [&] {
        termios modes{};
        return tcgetattr(station.terminal.master(), &modes) == 0 && (modes.c_lflag & ICANON) == 0;
    };
    for (auto until = std::chrono::steady_clock::now() + within; !raw() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
    }
    return raw();
}

// Stopped as systemd stops a service, SIGTERM to every process of it at once (the wrapper
// then stops its children once more), again and again: every stop ends with status 0 and
// leaves the port's exclusive mode off, so that the next start, and any ordinary user, opens it.
TEST(StationService, EveryStopOfTheWholeGroupGivesThePortBack) {
    Install install;
    install.settings("station.conf", "N1MM=127.0.0.1:9\n");
    for (int round = 1; round <= 20; ++round) {
        Station station(install, {"tty"});
        lendToUnprivilegedUser(station.terminal);
        ASSERT_TRUE(captureHasTheLine(station)) << "round " << round << ": " << station.process->errors();
        for (int i = 0; i < 20; ++i) station.terminal.send(broadcast);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 7 % 60));
        ASSERT_EQ(::kill(-station.process->pid(), SIGTERM), 0);
        EXPECT_EQ(station.ended(3s), "status 0") << "round " << round << ": " << station.process->errors();
        ASSERT_EQ(unprivilegedOpenError(station.terminal.path()), 0)
            << "round " << round << ": the port was left exclusive; " << station.process->errors();
    }
}

// The process numbers of a program of the install.
std::vector<pid_t> pidsOf(const std::string& program) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
        std::string first;
        std::getline(file, first, '\0');
        if (first == program) found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(proc);
    return found;
}

// A port the capture cannot use: the decoder is never started, not even for a moment, so
// that nothing says the station is online.
TEST(StationService, TheDecoderStartsOnlyOnceTheCaptureHasThePort) {
    Install install;
    install.settings("station.conf", "N1MM=127.0.0.1:9\nRETRY_AFTER=1\n");
    Station station(install, {"null"});
    bool decoderSeen = false;
    while (station.ended(0ms) == "running") {
        decoderSeen = decoderSeen || !pidsOf(install.program("vestrel-decode")).empty();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(decoderSeen) << station.process->errors();
    EXPECT_EQ(station.ended(), "status 1");
}

// systemd's stop, SIGTERM to every process of the service, ends the wrapper within 2 s with
// status 0 whatever it is doing: waiting for its port, running, or waiting to try again.
TEST(StationService, AStopInEveryStateEndsItWithinTwoSecondsWithStatus0) {
    struct Case {
        const char* state;
        std::string port, settings, said;  // said: what shows it is in that state
    };
    const Case cases[] = {
        {"waiting for the port", "vestrel-no-such-port", "N1MM=127.0.0.1:9\n", "waiting for /dev/"},
        {"running", "tty", "N1MM=127.0.0.1:9\n", ""},
        {"trying the port again", "null", "N1MM=127.0.0.1:9\n", "trying /dev/null again in 30 s"},
        {"trying the decoder again", "tty", "N1MM=no-such-port:x\n", "trying again in 30 s"},
    };
    for (const Case& test : cases) {
        Install install;
        install.settings("station.conf", test.settings + "RETRY_AFTER=30\n");
        Station station(install, {test.port});
        if (test.said.empty()) {
            ASSERT_TRUE(captureHasTheLine(station)) << station.process->errors();
            ASSERT_FALSE(decoderRunning(install).empty());
        } else {
            for (int i = 0; i < 1000 && station.process->errors().find(test.said) == std::string::npos; ++i) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_NE(station.process->errors().find(test.said), std::string::npos) << station.process->errors();
        }
        std::this_thread::sleep_for(100ms);
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(-station.process->pid(), SIGTERM), 0);
        EXPECT_EQ(station.ended(2s), "status 0") << test.state << ": " << station.process->errors();
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s) << test.state;
        EXPECT_TRUE(commandLines(install.program("vestrel-capture")).empty()) << test.state;
        EXPECT_TRUE(commandLines(install.program("vestrel-decode")).empty()) << test.state;
    }
}

// A decoder that crashes is started again after a second, not after the long wait meant for
// a refused login, and after longer each time it crashes again soon after. A capture that
// crashes ends the wrapper at once, for systemd's next start to lift what it may have left.
TEST(StationService, ACrashIsStartedAgainSoonAndLaterIfItKeepsCrashing) {
    Install install;
    install.settings("station.conf", "N1MM=127.0.0.1:9\nRETRY_AFTER=30\n");
    Station station(install, {"tty"});
    const std::string decoder = install.program("vestrel-decode");
    std::vector<double> restarts;
    for (int crash = 0; crash < 2; ++crash) {
        ASSERT_FALSE(decoderRunning(install).empty()) << station.process->errors();
        const std::vector<pid_t> before = pidsOf(decoder);
        ASSERT_EQ(before.size(), 1u);
        ASSERT_EQ(::kill(before[0], SIGKILL), 0);
        const auto killed = std::chrono::steady_clock::now();
        std::vector<pid_t> after;
        while (std::chrono::steady_clock::now() - killed < 10s) {
            after = pidsOf(decoder);
            if (!after.empty() && after != before) break;
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(after.empty() || after == before) << station.process->errors();
        restarts.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    }
    EXPECT_GE(restarts[0], 1.0);
    EXPECT_LT(restarts[0], 5.0);
    EXPECT_GE(restarts[1], 2.0);
    EXPECT_LT(restarts[1], 6.0);
    const std::string said = station.process->errors();
    EXPECT_NE(said.find("vestrel-decode ended with status 137; starting it again in 1 s"), std::string::npos) << said;
    EXPECT_NE(said.find("vestrel-decode ended with status 137; starting it again in 2 s"), std::string::npos) << said;

    ASSERT_TRUE(captureHasTheLine(station));
    const std::vector<pid_t> capture = pidsOf(install.program("vestrel-capture"));
    ASSERT_EQ(capture.size(), 1u);
    ASSERT_EQ(::kill(capture[0], SIGKILL), 0);
    EXPECT_EQ(station.ended(2s), "status 1") << station.process->errors();
    EXPECT_NE(station.process->errors().find("vestrel-capture ended with status 137"), std::string::npos)
        << station.process->errors();
    EXPECT_TRUE(commandLines(decoder).empty());
}

// A capture that keeps crashing soon after its start is started later each time, as the
// decoder is: the wrapper ends at once the first time (systemd starts it again a second
// later), then waits 1 s more, then 3 s more, before it ends; a stop during the wait ends it
// with status 0 at once. A crash a while after the one before starts at 1 s again.
TEST(StationService, ACaptureThatKeepsCrashingIsStartedLaterEachTime) {
    Install install;
    install.settings("station.conf", "N1MM=127.0.0.1:9\nRETRY_AFTER=30\n");
    const auto crash = [&](Station& station) {
        if (!captureHasTheLine(station)) return -1.0;
        const std::vector<pid_t> capture = pidsOf(install.program("vestrel-capture"));
        if (capture.size() != 1u || ::kill(capture[0], SIGKILL) != 0) return -1.0;
        const auto killed = std::chrono::steady_clock::now();
        if (station.ended(8s) != "status 1") return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    };
    const struct Step {
        double atLeast, below;
        const char* said;
    } steps[] = {
        {0.0, 1.0, "vestrel-capture ended with status 137; starting again\n"},
        {1.0, 2.0, "vestrel-capture ended with status 137 again soon after its start; starting again in 2 s\n"},
        {3.0, 4.0, "vestrel-capture ended with status 137 again soon after its start; starting again in 4 s\n"},
    };
    for (const Step& step : steps) {
        Station station(install, {"tty"});
        const double waited = crash(station);
        EXPECT_GE(waited, step.atLeast) << station.process->errors();
        EXPECT_LT(waited, step.below + 1.0) << station.process->errors();
        EXPECT_NE(station.process->errors().find(step.said), std::string::npos) << station.process->errors();
    }

    // The next crash waits 7 s more: a stop in the wait ends it at once, with status 0.
    {
        Station station(install, {"tty"});
        ASSERT_TRUE(captureHasTheLine(station)) << station.process->errors();
        const std::vector<pid_t> capture = pidsOf(install.program("vestrel-capture"));
        ASSERT_EQ(capture.size(), 1u);
        ASSERT_EQ(::kill(capture[0], SIGKILL), 0);
        EXPECT_EQ(station.ended(1s), "running");
        ::kill(-station.process->pid(), SIGTERM);
        EXPECT_EQ(station.ended(2s), "status 0") << station.process->errors();
        EXPECT_NE(station.process->errors().find("starting again in 8 s"), std::string::npos) << station.process->errors();
    }

    // The last crash long ago (as if a minute and more had passed): 1 s again, from systemd.
    std::ofstream(install.runtime() + "/capture-crashed") << (std::time(nullptr) - 3600) << " 8\n";
    Station station(install, {"tty"});
    const double waited = crash(station);
    EXPECT_GE(waited, 0.0) << station.process->errors();
    EXPECT_LT(waited, 1.0) << station.process->errors();
    EXPECT_NE(station.process->errors().find("vestrel-capture ended with status 137; starting again\n"),
              std::string::npos)
        << station.process->errors();
}

// A capture killed with SIGKILL, as the unit runs it (an ordinary user), on a pseudo-terminal:
// it leaves the port exclusive, which keeps every ordinary user out for as long as the far
// end is open. The wrapper ends at once; systemd starts it again a second later, first
// running the unit's privileged step, which lifts the mode and says so; the station has the
// port back well within 15 s, with nothing else restarted.
TEST(StationService, RecoversByItselfAfterItsCaptureWasKilled) {
    if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: a port's name in /dev needs root";
    std::ifstream unitFile(VESTREL_STATION_UNIT);
    const std::string unit((std::istreambuf_iterator<char>(unitFile)), std::istreambuf_iterator<char>());
    const std::string step = "ExecStartPre=+";
    const std::size_t at = unit.find(step);
    ASSERT_NE(at, std::string::npos) << unit;
    const std::string named = unit.substr(at + step.size(), unit.find('\n', at) - at - step.size());
    ASSERT_EQ(named.substr(named.rfind('/') + 1), "vestrel-release-port %i");

    PseudoTerminal line;  // the far end stays open, as socat's or the hub's does
    lendToUnprivilegedUser(line);
    // Only the far end has the line: no program of the station inherits it.
    fcntl(line.master(), F_SETFD, FD_CLOEXEC);
    fcntl(line.slave(), F_SETFD, FD_CLOEXEC);
    // Back to the modes a port has before a capture sets it up.
    const auto unsetLine = [&] {
        termios modes{};
        tcgetattr(line.master(), &modes);
        modes.c_lflag |= ICANON;
        tcsetattr(line.master(), TCSANOW, &modes);
    };
    unsetLine();
    const std::string name = "vestrel-test-" + std::to_string(getpid());
    const std::string device = "/dev/" + name;
    ::unlink(device.c_str());
    ASSERT_EQ(::symlink(line.path().c_str(), device.c_str()), 0);
    Install install;
    ASSERT_EQ(::chmod(install.scratch().c_str(), 01777), 0);
    install.settings("station.conf", "N1MM=127.0.0.1:9\nRETRY_AFTER=30\n");
    const std::string releaser = install.root + "/usr/libexec/vestrel/vestrel-release-port";
    const auto captureHasIt = [&](std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            termios modes{};
            if (tcgetattr(line.master(), &modes) == 0 && (modes.c_lflag & ICANON) == 0 &&
                !commandLines(install.program("vestrel-decode")).empty()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
    };

    // Before the first start there is nothing to lift: the step says nothing.
    EXPECT_EQ(shell(quoted(releaser) + " " + name + " 2>&1").output, "");
    auto station = std::make_unique<Station>(install, std::vector<std::string>{name}, true);
    ASSERT_TRUE(captureHasIt(10s)) << station->process->errors();
    const std::vector<pid_t> capture = pidsOf(install.program("vestrel-capture"));
    ASSERT_EQ(capture.size(), 1u);
    ASSERT_EQ(::kill(capture[0], SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(station->ended(5s), "status 1") << station->process->errors();
    EXPECT_EQ(unprivilegedOpenError(line.path()), EBUSY) << "the killed capture left no exclusive mode to lift";

    // What systemd does next: RestartSec, the privileged step, the wrapper.
    unsetLine();
    std::this_thread::sleep_for(1s);
    ShellRun lifted = shell(quoted(releaser) + " " + name + " 2>&1");
    EXPECT_EQ(lifted.output, "vestrel-release-port: took off the exclusive mode that a program killed before it could "
                             "left on " + device + "\n");
    station = std::make_unique<Station>(install, std::vector<std::string>{name}, true);
    EXPECT_TRUE(captureHasIt(10s)) << station->process->errors();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 15s);

    // While a program has the port, the step leaves its mode alone and names it.
    const std::string leftAlone = shell(quoted(releaser) + " " + name + " 2>&1").output;
    EXPECT_EQ(leftAlone.rfind("vestrel-release-port: " + device + " is in use by PID ", 0), 0u) << leftAlone;
    EXPECT_NE(leftAlone.find("(vestrel-capture), which keeps others out: left as it is"), std::string::npos) << leftAlone;
    EXPECT_EQ(unprivilegedOpenError(line.path()), EBUSY);
    ::kill(-station->process->pid(), SIGTERM);
    EXPECT_EQ(station->ended(3s), "status 0") << station->process->errors();
    ::unlink(device.c_str());
}

// A fresh install, as a new user meets it: the installed settings name nowhere to publish, so
// a service enabled first stops at once (status 78); the README and the station's page have
// the settings set first, then the service enabled, and so started it runs.
TEST(StationService, TheDocumentsSetWhereToPublishBeforeTheyEnableTheService) {
    for (const char* document : {"/README.md", "/docs/station.md"}) {
        std::ifstream file(VESTREL_SOURCE_FOLDER + std::string(document));
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t enable = text.find("systemctl enable --now vestrel-station@");
        ASSERT_NE(enable, std::string::npos) << document;
        const std::size_t settings = text.rfind("/etc/vestrel/station.conf", enable);
        EXPECT_NE(settings, std::string::npos) << document << ": nothing is set before the service is enabled";
    }
    Install install;
    std::ifstream packaged(VESTREL_SOURCE_FOLDER "/packaging/station/station.conf");
    const std::string fresh((std::istreambuf_iterator<char>(packaged)), std::istreambuf_iterator<char>());
    install.settings("station.conf", fresh);
    {
        Station enabledFirst(install, {"tty"});
        EXPECT_EQ(enabledFirst.ended(), settingsWrong);
    }
    install.settings("station.conf", fresh + "N1MM=127.0.0.1:9\n");
    Station station(install, {"tty"});
    EXPECT_FALSE(decoderRunning(install).empty()) << station.process->errors();
    station.process->signal(SIGTERM);
    EXPECT_EQ(station.ended(3s), "status 0");
}

// LINKS: the hub has the port instead of the capture, the station's programs share the radio
// through its links (two rigctl at once, each reading back what it set), and the decoder,
// reading the hub's record, publishes the radio's state as it does from a capture: MQTT, Home
// Assistant's discovery, N1MM's RadioInfo. Stopped, the links go and the station is offline.
TEST(StationService, ThroughTheHubTheProgramsShareTheRadioAndItsStateIsPublished) {
    if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: a port's name in /dev needs root";
    if (!installed("rigctl")) GTEST_SKIP() << "SKIPPED: hamlib's rigctl is not installed";
    if (Mosquitto::program().empty()) GTEST_SKIP() << "SKIPPED: mosquitto and mosquitto-clients are not installed";
    const ShellRun mqtt = shell(std::string(VESTREL_DECODE) + " --mqtt mqtt://127.0.0.1:1 </dev/null 2>&1");
    if (mqtt.output.find("has no MQTT") != std::string::npos) GTEST_SKIP() << "SKIPPED: " << mqtt.output;
    Mosquitto broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    UdpReceiver logger;

    // The radio: the simulator's port without echo, as a USB port is, named in /dev.
    const std::string name = "vestrel-hub-test-" + std::to_string(getpid());
    const std::string device = "/dev/" + name;
    ::unlink(device.c_str());
    PseudoTerminal radioTerminal;
    MonitorProcess::Options simulating;
    simulating.program = VESTREL_SIM;
    MonitorProcess radio({"--bus", "--no-echo", "--transceive", "off", "--link", device}, radioTerminal, simulating);
    for (int i = 0; i < 400 && !exists(device); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(exists(device)) << radio.errors();

    Install install;
    const std::string folder = install.runtime() + "/vestrel/" + name;  // systemd's RuntimeDirectory
    ASSERT_EQ(shell("mkdir -p " + quoted(folder)).status, 0);
    const std::vector<std::string> links{folder + "/wsjtx", folder + "/logger"};
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
    const std::string n1mm = "127.0.0.1:" + std::to_string(logger.port());
    install.settings("station.conf", "BROKER=" + url + "\nSTATION=shack\nHOMEASSISTANT=ha\nN1MM=" + n1mm +
                                         "\nLINKS=\"" + links[0] + " " + links[1] + "\"\n");
    Station station(install, {name});
    const std::vector<std::vector<std::string>> decoder{
        {install.program("vestrel-decode"), "--station=shack", "--mqtt=" + url, "--homeassistant=ha", "--n1mm=" + n1mm}};
    EXPECT_EQ(decoderRunning(install), decoder) << station.process->errors();
    const std::vector<std::vector<std::string>> hub{{install.program("vestrel-hub"), "19200", device, "--link", links[0],
                                                     "--link", links[1], "-w", "-", "--ready-fd=3"}};
    EXPECT_EQ(commandLines(install.program("vestrel-hub")), hub);
    EXPECT_TRUE(commandLines(install.program("vestrel-capture")).empty());
    for (const std::string& link : links) EXPECT_TRUE(exists(link)) << link << station.process->errors();

    const auto rigctl = [](const std::string& link, const std::string& commands) {
        return shell("timeout 60 rigctl -m 3073 -r " + quoted(link) + " -s 19200 " + commands + " 2>/dev/null");
    };
    ShellRun other{-1, ""};
    std::thread logging([&] { other = rigctl(links[1], "M USB 2400 m"); });
    const ShellRun wsjtx = rigctl(links[0], "F 14074000 f");
    logging.join();
    EXPECT_EQ(wsjtx.output, "14074000\n");
    EXPECT_EQ(other.output, "USB\n2400\n");

    const std::string radioTopic = "vestrel/shack/radio/94/";
    std::map<std::string, std::string> state;
    for (int i = 0; i < 50 && (state[radioTopic + "frequency_hz"] != "14074000" || state[radioTopic + "mode"] != "USB");
         ++i) {
        state = broker.retained("vestrel/shack/#");
    }
    EXPECT_EQ(state["vestrel/shack/status"], "online") << station.process->errors();
    EXPECT_EQ(state[radioTopic + "frequency_hz"], "14074000") << station.process->errors();
    EXPECT_EQ(state[radioTopic + "mode"], "USB");
    EXPECT_FALSE(broker.retained("ha/sensor/vestrel_shack_94/frequency/config").empty()) << "no discovery";
    EXPECT_NE(logger.waitFor({"<StationName>shack</StationName>", "<Freq>1407400</Freq>", "<Mode>USB</Mode>"}, 10s).text,
              "");

    station.process->signal(SIGTERM);
    EXPECT_EQ(station.ended(), "status 0") << station.process->errors();
    EXPECT_EQ(broker.retained("vestrel/shack/status")["vestrel/shack/status"], "offline");
    for (const std::string& link : links) EXPECT_FALSE(exists(link)) << link << " is left behind";
    EXPECT_TRUE(commandLines(install.program("vestrel-hub")).empty());
    EXPECT_TRUE(commandLines(install.program("vestrel-decode")).empty());
    radio.signal(SIGTERM);
    radio.wait(5s);
    ::unlink(device.c_str());
}

TEST(StationService, WaitsQuietlyForItsPortAndStopsAtOnce) {
    Install install;
    install.settings("station.conf", "N1MM=12060\n");
    Station station(install, {"vestrel-no-such-port"});
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(station.ended(0ms), "running");
    EXPECT_EQ(station.process->errors(), "vestrel-station: waiting for /dev/vestrel-no-such-port\n");
    EXPECT_TRUE(commandLines(install.program("vestrel-capture")).empty());
    EXPECT_TRUE(commandLines(install.program("vestrel-decode")).empty());
    station.process->signal(SIGTERM);
    EXPECT_EQ(station.ended(2s), "status 0");
}

}  // namespace
