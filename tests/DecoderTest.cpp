// vestrel-decode end to end: live behind vestrel through a pipe, on captures, and on inputs
// that are wrong or hostile.

#include "Pcapng.h"
#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/SimulatedBus.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string simulator = VESTREL_SIM;
const std::string decoder = VESTREL_DECODE;

// A shell command line run as the terminal's foreground job, as a user types it.
MonitorProcess::Options shell() { return running("/bin/sh"); }

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

struct Decoding {
    int status;
    std::string out, err;
};

Decoding decode(const std::vector<std::string>& arguments, std::chrono::milliseconds within = 60s) {
    PseudoTerminal terminal;
    MonitorProcess process(arguments, terminal, running(decoder));
    const int status = process.wait(within);
    return {status, process.output(), process.errors()};
}

TEST(Decoder, LiveBehindVestrelQuitsOnAKeyAndSumsUp) {
    const std::string link = temporaryPath("live-line");
    PseudoTerminal busTerminal, userTerminal;
    MonitorProcess bus({"--link", link, "--session", "3"}, busTerminal, running(simulator));
    ASSERT_TRUE(waitFor(link));
    MonitorProcess pipeline({"-c", quoted(MonitorProcess::binary()) + " 19200 " + link + " | " +
                                       quoted(decoder) + " --summary --time"},
                            userTerminal, shell());
    ASSERT_TRUE(pipeline.waitForOutput("IC-7300 > E0 controller: 03 operating frequency ", 20s))
        << pipeline.output() << pipeline.errors();
    userTerminal.send("q");
    const int status = pipeline.wait(10s);
    EXPECT_EQ(exitStatus(status), 0) << pipeline.errors();
    const std::string output = pipeline.output();
    EXPECT_NE(output.find(" note: Hit any key to quit\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nsummary: "), std::string::npos) << output;
    EXPECT_NE(output.find("\n  94 IC-7300: "), std::string::npos) << output;
    EXPECT_NE(output.find("answer time median "), std::string::npos) << output;
    EXPECT_NE(output.find(" ms: the input came in batches)\n"), std::string::npos) << "to the monitor's batches";
    EXPECT_EQ(output.find(".0 ms)"), std::string::npos) << "no delay finer than a batch: " << output;
    EXPECT_EQ(bus.wait(5s), 0) << "the simulator ends when the line is closed";
}

// The raw text of a field of one JSON line ("14074000", "\"answer\""), or empty without it.
std::string jsonField(const std::string& line, const std::string& name) {
    const std::string key = ",\"" + name + "\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    std::size_t end = at + key.size();
    if (line[end] == '"') end = line.find('"', end + 1) + 1;
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
    return line.substr(at + key.size(), end - at - key.size());
}

// A capture of a whole session, title lines and all: every frame that ended is decoded
// without a fault, every request is answered, and the raw bytes decode the same.
TEST(Decoder, ExplainsACaptureFromTextAndFromRawBytesAlike) {
    const std::string listing = listingFrom(simulator, {"--baud", "115200", "--count", "150", "--session", "9"});
    const std::string capture = writeFile(
        "capture.txt", "Quendal Vestrel program August 2015\nOpened /tmp/civ at 115200\n"
                       "Hit any key to quit\n" + listing + "\n");
    const Decoding text = decode({"--json", "--summary", capture});
    ASSERT_EQ(exitStatus(text.status), 0) << text.err;
    EXPECT_EQ(count(text.out, "{\"kind\":\"note\""), 3u);
    const std::size_t ended = count(listing, "FD \n");
    EXPECT_EQ(count(text.out, "{\"kind\":\"frame\"") - count(text.out, "\"role\":\"cut off\""), ended);
    EXPECT_GT(count(text.out, "\"frequency_hz\":"), 25u);
    EXPECT_GT(count(text.out, "\"reply\":\"OK\""), 2u);
    EXPECT_GT(count(text.out, "{\"kind\":\"jam\",\"bytes\":3}"), 0u);
    for (const std::string& line : lines(text.out)) {
        if (line.find("\"warnings\"") == std::string::npos) continue;
        EXPECT_NE(line.find("\"warnings\":[\"cut off by a collision\"]"), std::string::npos) << line;
    }
    const std::string summary = lines(text.out).back();
    EXPECT_NE(summary.find("\"unanswered\":{},\"unasked\":{}"), std::string::npos) << summary;
    // Each answer names its request's line: one of the same command, between the same two.
    const std::vector<std::string> events = lines(text.out);
    std::size_t answers = 0;
    for (const std::string& line : events) {
        if (line.find("\"role\":\"answer\"") == std::string::npos) continue;
        ++answers;
        const std::size_t at = line.find(",\"request_event\":");
        ASSERT_NE(at, std::string::npos) << line;
        const std::size_t number = std::stoul(line.substr(at + 17));
        ASSERT_TRUE(number >= 1 && number <= events.size()) << line;
        const std::string& request = events[number - 1];
        EXPECT_NE(request.find("\"role\":\"request\""), std::string::npos) << request;
        EXPECT_EQ(jsonField(request, "from") + jsonField(request, "to"), jsonField(line, "to") + jsonField(line, "from"))
            << request << "\n" << line;
    }
    EXPECT_GT(answers, 25u);

    std::string raw;
    std::istringstream tokens(listing);
    for (std::string token; tokens >> token;) raw.push_back(static_cast<char>(std::stoi(token, nullptr, 16)));
    const Decoding binary = decode({"--json", "--summary", "--binary", writeFile("capture.bin", raw)});
    ASSERT_EQ(exitStatus(binary.status), 0) << binary.err;
    // The same events, but for the listing's three notes: each numbered three less.
    std::string shifted;
    for (const std::string& line : lines(text.out.substr(text.out.find("\n{\"kind\":\"frame\"") + 1))) {
        const std::size_t at = line.find(",\"request_event\":");
        if (at == std::string::npos) {
            shifted += line + "\n";
            continue;
        }
        const std::size_t end = line.find_first_of(",}", at + 17);
        shifted += line.substr(0, at + 17) + std::to_string(std::stoul(line.substr(at + 17)) - 3) + line.substr(end) + "\n";
    }
    EXPECT_EQ(binary.out, shifted);
}

struct InputCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* error;   // on standard error
    const char* output;  // on standard output
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class DecoderInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(DecoderInput, SaysWhatIsWrongAndHowBad) {
    const Decoding run = decode(GetParam().arguments);
    EXPECT_EQ(exitStatus(run.status), GetParam().status);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(GetParam().output), std::string::npos) << run.out;
}

const std::string badToken = writeFile("bad.txt", "FE FE 94 E0 03 FD \r\nFE FE E0 94 03 0 FD \r\nFE FE 94 E0 04 FD \r\n");

INSTANTIATE_TEST_SUITE_P(
    Inputs, DecoderInput,
    ::testing::Values(
        InputCase{"BadTokenIsSkipped", {badToken}, 1,
                  "bad.txt: line 2, column 16: \"0\" is not a byte (two hex digits); skipped",
                  "E0 controller > 94 IC-7300: 04 read operating mode\n"},
        InputCase{"MissingFile", {"/nonexistent/capture.txt"}, 2,
                  "vestrel-decode: cannot read /nonexistent/capture.txt: No such file", ""},
        InputCase{"Directory", {badToken, "/tmp"}, 2, "cannot read /tmp: is a directory", ""},
        InputCase{"UnknownOption", {"--bogus"}, 2, "--bogus", ""},
        InputCase{"BadName", {"--name", "94"}, 2, "--name: wants HEX=TEXT", ""},
        InputCase{"OwnNames", {"--name", "e0=logger", "--name=94=shack", badToken}, 1, "",
                  "E0 logger > 94 shack: 03 read operating frequency\n"},
        InputCase{"Help", {"--help"}, 0, "", "--summary"},
        InputCase{"Version", {"--version"}, 0, "", "vestrel-decode 1.0.0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --help names each option's value once, as the manual page does: "--serve [ADDRESS:]PORT",
// never the type name and a validator's name after it.
TEST(Decoder, HelpNamesEachOptionsValueOnce) {
    const Decoding run = decode({"--help"});
    ASSERT_EQ(exitStatus(run.status), 0) << run.err;
    const std::pair<const char*, const char*> options[] = {
        {"--name", "HEX=TEXT"},  {"--html", "FILE"},       {"--serve", "[ADDRESS:]PORT"}, {"--mqtt", "URL"},
        {"--n1mm", "[HOST:]PORT"}, {"--n1mm-radio", "HEX=N"}, {"--station", "NAME"}};
    for (const auto& [option, value] : options) {
        const std::size_t at = run.out.find(std::string("  ") + option + " ");
        ASSERT_NE(at, std::string::npos) << option << " in\n" << run.out;
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_EQ(line.find(std::string("  ") + option + " " + value), 0u) << line;
        EXPECT_EQ(count(line, value), 1u) << line;
    }
    // And no option at all shows a value as "X:X".
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string option, value;
        if (!(words >> option >> value) || option.rfind("--", 0) != 0) continue;
        const std::size_t half = value.size() / 2;
        EXPECT_FALSE(value.size() % 2 == 1 && value[half] == ':' && value.substr(0, half) == value.substr(half + 1))
            << line;
    }
}

// The server's and the MQTT link's libraries (OpenSSL with them) are loaded only for --serve
// and --mqtt: a plain decoding, in any output form, maps none of them.
TEST(Decoder, LoadsTheServersAndTheBrokersLibrariesOnlyWhenAsked) {
    const std::string listing = writeFile("plain.txt", "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n");
    const std::string html = temporaryPath("plain.html");
    for (const std::string& options : std::vector<std::string>{"", "--json --summary", "--time", "--html " + quoted(html)}) {
        const ShellRun run = ::shell("LD_DEBUG=files " + quoted(decoder) + " " + options + " " + quoted(listing) +
                                   " 2>&1 >/dev/null | grep 'file=' | sed 's/.*file=\\([^ ]*\\).*/\\1/' | sort -u");
        ASSERT_EQ(run.status, 0) << options;
        EXPECT_NE(run.output.find("libc.so"), std::string::npos) << "LD_DEBUG shows what is loaded: " << run.output;
        for (const char* library : {"libssl", "libcrypto", "httplib", "libmosquitto", "libz.", "brotli", "vestrel-decode-"}) {
            EXPECT_EQ(run.output.find(library), std::string::npos) << options << " loads " << library << ":\n" << run.output;
        }
    }
}

// Without its module beside it, --serve and --mqtt say what is missing; the rest works.
TEST(Decoder, SaysWhichModuleIsMissing) {
    if (std::string(VESTREL_DECODE_MODULES).empty()) GTEST_SKIP() << "SKIPPED: this build has no modules";
    const std::string alone = temporaryPath("alone");
    mkdir(alone.c_str(), 0700);
    ASSERT_EQ(::shell("cp " + quoted(decoder) + " " + quoted(alone + "/vestrel-decode")).status, 0);
    const std::string listing = writeFile("alone.txt", "FE FE 94 E0 03 FD \n");
    const std::string program = quoted(alone + "/vestrel-decode");
    const ShellRun plain = ::shell(program + " " + quoted(listing) + " 2>&1");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, "E0 controller > 94 IC-7300: 03 read operating frequency\n");
    const std::pair<std::string, std::string> cases[] = {
        {"--serve 127.0.0.1:8080", "vestrel-decode: --serve needs the page server's module, which cannot be loaded: "},
        {"--mqtt mqtt://127.0.0.1", "vestrel-decode: --mqtt needs the MQTT module, which cannot be loaded: "}};
    for (const auto& [options, said] : cases) {
        const ShellRun run = ::shell(program + " " + options + " " + quoted(listing) + " 2>&1");
        EXPECT_EQ(run.status, 2) << options;
        EXPECT_EQ(run.output.rfind(said, 0), 0u) << run.output;
        EXPECT_NE(run.output.find(".so: cannot open shared object file"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("E0 controller"), std::string::npos) << "nothing decoded: " << run.output;
    }
    ::shell("rm -rf " + quoted(alone));
}

// Hostile input of any size: no crash, no hang, and the decoder finds the next frame.
TEST(Decoder, SurvivesAnyBytes) {
    std::mt19937 random(5);
    std::string garbage(3 << 20, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random());
    const std::string frame = "\xFE\xFE\x94\xE0\x03\xFD";
    std::string endlessLine;
    for (int i = 0; i < 1 << 20; ++i) endlessLine += "11 ";
    const std::vector<std::pair<std::vector<std::string>, std::string>> inputs{
        {{"--binary", writeFile("garbage.bin", garbage + frame)}, ""},
        {{"--binary", writeFile("preambles.bin", std::string(3 << 20, '\xFE') + "\x94\xE0\x03\xFD" + frame)}, ""},
        {{writeFile("endless.txt", "FE FE 94 E0 " + endlessLine + "FE FE 94 E0 03 FD \n")}, "noise: "},
        {{writeFile("nothing.txt", endlessLine)}, "noise: 1048576 bytes, bytes outside any frame"},
    };
    for (const auto& [arguments, shows] : inputs) {
        const Decoding run = decode(arguments, 120s);
        EXPECT_EQ(exitStatus(run.status), 0) << arguments.back() << run.err;
        EXPECT_NE(run.out.find(shows.empty() ? "E0 controller > 94 IC-7300: 03 read operating frequency\n" : shows),
                  std::string::npos) << arguments.back();
    }
}

// Live input: a request that gets no answer is reported once its second has passed, while
// the input is still open; Ctrl+C ends the run with the summary.
TEST(Decoder, ReportsUnansweredRequestsLiveAndSumsUpOnCtrlC) {
    PseudoTerminal terminal;
    MonitorProcess pipeline({"-c", "(printf 'FE FE 94 E0 03 FD \\n'; exec sleep 30) | " + quoted(decoder) + " --summary"},
                            terminal, shell());
    ASSERT_TRUE(pipeline.waitForOutput("E0 controller > 94 IC-7300: 03 read operating frequency\n", 10s));
    ASSERT_TRUE(pipeline.waitForOutput(
        "no answer within 1 s: E0 controller > 94 IC-7300: read operating frequency\n", 10s))
        << pipeline.output();
    EXPECT_EQ(pipeline.wait(0ms), -1) << "still reading";
    terminal.send("\x03");
    pipeline.wait(10s);
    EXPECT_NE(pipeline.output().find("summary: 1 frame, 0 jams, 0 noise bytes\n"), std::string::npos)
        << pipeline.output();
    EXPECT_NE(pipeline.output().find("1 sent, 1 request, 0 answers (0 OK, 0 NG), 1 unanswered"), std::string::npos)
        << pipeline.output();
}

// Live, the report of a request without an answer comes by a time-out, and is stamped with
// the end of the request's second, not with when the time-out came.
TEST(Decoder, StampsALiveUnansweredRequestWithTheEndOfItsSecond) {
    PseudoTerminal terminal;
    MonitorProcess pipeline({"-c", "(printf 'FE FE 94 E0 03 FD \\n'; exec sleep 30) | " + quoted(decoder) + " --json --time"},
                            terminal, shell());
    ASSERT_TRUE(pipeline.waitForOutput("\"text\":\"no answer within 1 s\"", 10s)) << pipeline.output();
    terminal.send("\x03");
    pipeline.wait(10s);
    // Milliseconds of the day of the first "time" after what.
    const auto millisecondsOf = [&](const std::string& what) {
        const std::string& out = pipeline.output();
        const std::size_t at = out.find("\"time\":\"", out.find(what));
        if (at == std::string::npos) return -1L;
        const std::string clock = out.substr(at + 19, 12);  // 07:54:10.230
        return ((std::stol(clock.substr(0, 2)) * 60 + std::stol(clock.substr(3, 2))) * 60 + std::stol(clock.substr(6, 2))) * 1000 +
               std::stol(clock.substr(9, 3));
    };
    const long asked = millisecondsOf("{\"kind\":\"frame\""), reported = millisecondsOf("{\"kind\":\"note\"");
    ASSERT_GE(asked, 0) << pipeline.output();
    EXPECT_EQ((reported - asked + 86'400'000) % 86'400'000, 1000) << pipeline.output();
}

// A capture's answer times are part of what it says: given without --time, in every form,
// and the summary's median with them; --time adds the events' own times.
TEST(Decoder, GivesACapturesAnswerTimesWithoutBeingAsked) {
    const std::uint64_t t = 1'700'000'000'000'000'000;
    const std::string capture = writeFile(
        "answer-times.pcapng",
        captureFile({{t, "\xFE\xFE\x94\xE0\x03\xFD"},
                     {t + 8'700'000, std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11)}}));
    const Decoding json = decode({"--json", "--summary", capture});
    EXPECT_EQ(exitStatus(json.status), 0) << json.err;
    EXPECT_NE(json.out.find("\"role\":\"answer\",\"answer_ms\":8.7,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"answer_ms\":{\"94\":{\"count\":1,\"median\":8.7,\"worst\":8.7}}"), std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.find("\"time\":"), std::string::npos) << json.out;
    EXPECT_EQ(json.err, "");

    const Decoding text = decode({"--summary", capture});
    EXPECT_NE(text.out.find("94 IC-7300 > E0 controller: 03 operating frequency 14.074.000 MHz (after 8.7 ms)\n"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("answer time median 8.7 ms, worst 8.7 ms\n"), std::string::npos) << text.out;

    const Decoding stamped = decode({"--json", "--time", capture});
    EXPECT_NE(stamped.out.find("\"time\":\"2023-11-14T22:13:20.008Z\",\"from\":\"94\""), std::string::npos) << stamped.out;
    EXPECT_NE(stamped.out.find("\"answer_ms\":8.7,"), std::string::npos) << stamped.out;
}

// vestrel-hub's record: the radio's port and a port per program, each exchange in it twice
// (in from the program and out to the radio, in from the radio and out to the program). The
// decoder lists the radio's wire once, echoes left out, with the program that sent or
// received each frame; broadcasts go to every program and name none; what went nowhere (a
// program's stray bytes) and a read joined to one in flight are not on the wire; a frame the
// hub sends again after a collision is its sender's still.
TEST(DecoderHubRecord, ListsEachExchangeOnceWithItsProgram) {
    const std::uint64_t t = 1'700'000'000'000'000'000, ms = 1'000'000;
    const std::string readFrequency("\xFE\xFE\x94\xE0\x03\xFD", 6), readMode("\xFE\xFE\x94\xE0\x04\xFD", 6);
    const std::string frequency("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
    const std::string mode("\xFE\xFE\xE0\x94\x04\x01\x01\xFD", 8);
    const std::string broadcast("\xFE\xFE\x00\x94\x00\x00\x50\x07\x14\x00\xFD", 11);
    enum : std::uint32_t { radio = 0, wsjtx = 1, logger = 2, in = 1, out = 2 };
    const std::string record = writeFile(
        "hub.pcapng",
        recordFile({"/dev/ttyUSB0", "wsjtx", "logger"},
                   {{wsjtx, in, t, readFrequency},
                    {logger, in, t + ms / 10, readMode},
                    {logger, in, t + ms / 5, "\x12\x34", "stray bytes, sent nowhere"},
                    {radio, out, t + ms / 5, readFrequency},
                    {radio, in, t + ms, readFrequency},  // the echo of a CI-V jack
                    {radio, in, t + 9 * ms, frequency},
                    {wsjtx, out, t + 9 * ms, frequency},
                    {radio, out, t + 9 * ms, readMode},
                    {radio, in, t + 10 * ms, readMode},
                    {radio, in, t + 17 * ms, mode},
                    {logger, out, t + 17 * ms, mode},
                    {radio, in, t + 30 * ms, broadcast},
                    {wsjtx, out, t + 30 * ms, broadcast},
                    {logger, out, t + 30 * ms, broadcast},
                    {logger, in, t + 40 * ms, readFrequency},
                    {wsjtx, in, t + 40 * ms, readFrequency, "asked already: the one answer goes to this program too"},
                    {radio, out, t + 40 * ms, readFrequency},
                    {radio, in, t + 49 * ms, frequency},
                    {logger, out, t + 49 * ms, frequency},
                    {wsjtx, out, t + 49 * ms, frequency},
                    {wsjtx, in, t + 60 * ms, readMode},  // and the radio says nothing
                    {radio, out, t + 60 * ms, readMode},
                    {radio, in, t + 61 * ms, "\xFE\xFE\x94\xE0\xFC\xFC\xFC"},  // a collision: sent again
                    {radio, out, t + 70 * ms, readMode}}));

    const Decoding text = decode({"--summary", record});
    EXPECT_EQ(exitStatus(text.status), 0) << text.err;
    EXPECT_EQ(text.err, "");
    const std::string listed = text.out.substr(0, text.out.find("summary: "));
    EXPECT_EQ(listed,
              "E0 controller (wsjtx) > 94 IC-7300: 03 read operating frequency\n"
              "94 IC-7300 > E0 controller (wsjtx): 03 operating frequency 14.074.000 MHz (after 8.8 ms)\n"
              "E0 controller (logger) > 94 IC-7300: 04 read operating mode\n"
              "94 IC-7300 > E0 controller (logger): 04 operating mode USB FIL1 (after 8.0 ms)\n"
              "94 IC-7300 > 00 broadcast: 00 transceive frequency 14.075.000 MHz\n"
              "E0 controller (logger) > 94 IC-7300: 03 read operating frequency\n"
              "94 IC-7300 > E0 controller (logger): 03 operating frequency 14.074.000 MHz (after 9.0 ms)\n"
              "E0 controller (wsjtx) > 94 IC-7300: 04 read operating mode\n"
              "noise: 4 bytes, a frame cut off: FE FE 94 E0\n"
              "jam: FC FC FC\n"
              "E0 controller (wsjtx) > 94 IC-7300: 04 read operating mode\n");
    EXPECT_NE(text.out.find("summary: 9 frames, 1 jam, 4 noise bytes\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  program logger: 2 sent, 2 requests, 2 answers received (0 OK, 0 NG), 0 unanswered\n"
                            "  program wsjtx: 3 sent, 3 requests, 1 answer received (0 OK, 0 NG), 2 unanswered\n"),
              std::string::npos)
        << text.out;

    const Decoding json = decode({"--json", "--summary", record});
    EXPECT_EQ(exitStatus(json.status), 0) << json.err;
    std::vector<std::string> events;  // the frames, then the summary
    for (const std::string& line : lines(json.out)) {
        if (line.rfind("{\"kind\":\"frame\"", 0) == 0 || line.rfind("{\"kind\":\"summary\"", 0) == 0) {
            events.push_back(line);
        }
    }
    ASSERT_EQ(events.size(), 10u) << json.out;
    const char* const ports[] = {"wsjtx", "wsjtx", "logger", "logger", nullptr, "logger", "logger", "wsjtx", "wsjtx"};
    // The answers are what the program was handed; the rest it sent.
    const bool received[] = {false, true, false, true, false, false, true, false, false};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t at = events[i].find(",\"port\":");
        if (!ports[i]) {
            EXPECT_EQ(at, std::string::npos) << events[i];
        } else {
            EXPECT_EQ(events[i].substr(at, events[i].size() - at).rfind(",\"port\":\"" + std::string(ports[i]) + "\"", 0), 0u)
                << events[i];
        }
        EXPECT_EQ(events[i].find(",\"port_received\":true") != std::string::npos, received[i]) << events[i];
    }
    EXPECT_NE(events[9].find(",\"programs\":{\"logger\":{\"sent\":2,\"requests\":2,\"answers\":2,\"ok\":0,\"ng\":0,"
                             "\"unanswered\":0},\"wsjtx\":{\"sent\":3,\"requests\":3,\"answers\":1,\"ok\":0,\"ng\":0,"
                             "\"unanswered\":2}}"),
              std::string::npos)
        << events[9];
}

// A request left unanswered is reported in the words of its kind: a read, a set, a command
// that is neither, a setting whose item alone cannot tell.
TEST(Decoder, NamesAnUnansweredRequestAsAReadOrASet) {
    const std::uint64_t second = 1'000'000'000;
    std::uint64_t t = 1'700'000'000 * second;
    const std::vector<std::pair<std::string, const char*>> requests = {
        {std::string("\xFE\xFE\x94\xE0\x03\xFD", 6), "read operating frequency"},
        {std::string("\xFE\xFE\x94\xE0\x25\x00\x00\x00\x25\x14\x00\xFD", 12), "set selected VFO frequency"},
        {std::string("\xFE\xFE\x94\xE0\x05\x00\x00\x25\x14\x00\xFD", 11), "set operating frequency"},
        {std::string("\xFE\xFE\x94\xE0\x07\x01\xFD", 7), "VFO mode"},
        {std::string("\xFE\xFE\x94\xE0\x1A\x05\x00\x71\xFD", 9), "setting"},
    };
    std::vector<StampedPacket> packets;
    for (const auto& request : requests) {
        packets.push_back({t, request.first});
        t += 2 * second;  // each on its own, its second ended before the next
    }
    packets.push_back({t, std::string("\xFE\xFE\x00\x94\x00\x00\x40\x07\x14\x00\xFD", 11)});  // ends the last
    const Decoding run = decode({writeFile("unanswered.pcapng", captureFile(packets))});
    EXPECT_EQ(exitStatus(run.status), 0) << run.err;
    for (const auto& request : requests) {
        EXPECT_NE(run.out.find(std::string("no answer within 1 s: E0 controller > 94 IC-7300: ") + request.second + "\n"),
                  std::string::npos) << request.second << "\n" << run.out;
    }
}

// A decoder whose output fails stops reading and says so, whether the input ends or not:
// a full disk, and a closed pipe when SIGPIPE is ignored.
TEST(Decoder, StopsAtTheFirstFailedWrite) {
    for (const auto& [line, error] :
         {std::pair<std::string, const char*>{"(while printf 'FE FE 94 E0 03 FD \\n'; do sleep 0.1; done) | " +
                                                  quoted(decoder) + " > /dev/full; echo \"status $?\" >&2",
                                              "vestrel-decode: could not write the decoding: No space left on device\n"
                                              "status 2\n"},
          {"trap '' PIPE; (while printf 'FE FE 94 E0 03 FD \\n'; do sleep 0.01; done) | " + quoted(decoder) +
               " | head -c 1 > /dev/null",
           "vestrel-decode: could not write the decoding: Broken pipe\n"}}) {
        PseudoTerminal terminal;
        MonitorProcess run({"-c", line}, terminal, shell());
        ASSERT_NE(run.wait(10s), -1) << "still reading: " << line;
        EXPECT_NE(run.errors().find(error), std::string::npos) << run.errors();
    }
}

// Thousands of bad tokens: a few hundred are told with their place, the rest are counted.
TEST(Decoder, ReportsOfSkippedTokensAreCappedAndCounted) {
    std::string listing = "FE FE 94 E0 03 FD \n";
    for (int i = 0; i < 1000; ++i) listing += "x ";
    listing += "\nFE FE 94 E0 04 FD \n";
    const Decoding run = decode({"--json", "--summary", writeFile("bad-tokens.txt", listing)});
    EXPECT_EQ(exitStatus(run.status), 1);
    EXPECT_EQ(count(run.err, "is not a byte (two hex digits); skipped\n"), 200u);
    EXPECT_NE(run.err.find("line 2, column 399: \"x\" is not a byte"), std::string::npos) << run.err.substr(0, 300);
    EXPECT_NE(run.err.find("bad-tokens.txt: 800 more tokens that are not bytes skipped\n"), std::string::npos)
        << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
    EXPECT_NE(run.out.find("\"skipped_tokens\":1000"), std::string::npos);
    EXPECT_EQ(count(run.out, "{\"kind\":\"frame\""), 2u);
}

// Noise on a live line is told once the line goes quiet, not when the next frame comes.
TEST(Decoder, TellsLiveNoiseWhenTheLineGoesQuiet) {
    PseudoTerminal terminal;
    MonitorProcess pipeline({"-c", "(printf 'FE FE 94 E0 03 FD \\n01 02 03 \\n'; exec sleep 30) | " + quoted(decoder)},
                            terminal, shell());
    EXPECT_TRUE(pipeline.waitForOutput("noise: 3 bytes, bytes outside any frame: 01 02 03\n", 900ms))
        << pipeline.output();
    EXPECT_EQ(pipeline.wait(0ms), -1) << "still reading";
    terminal.send("\x03");
    EXPECT_NE(pipeline.wait(10s), -1);
}

// What a listing can and cannot say: a frame the jammer follows was garbled and asked
// nothing; a file has no times; the summary counts in good English; text stays UTF-8.
// Frames from public reports about other radios than the IC-7300, as the decoder reads them
// by the model at each address: names, 07's sub-commands, a spurious sixth frequency byte, D2,
// a radio's odd frame to a controller, and garbled bytes that look like an IC-7410.
TEST(Decoder, ReadsEachRadioByItsModel) {
    const std::string listing = writeFile(
        "models.txt",
        "FE FE A2 E0 07 D2 FD \nFE FE E0 A2 07 D2 01 FD \n"                 // IC-9700: the sub band is selected
        "FE FE 98 E0 07 C2 FD \nFE FE E0 98 07 C2 00 FD \n"                 // IC-7610: dual watch off
        "FE FE A2 E0 07 B0 FD \nFE FE E0 A2 FB FD \n"                       // IC-9700: exchange the bands
        "FE FE A4 E0 25 00 FD \nFE FE E0 A4 25 00 00 00 40 07 14 00 FD \n"  // IC-705: a byte too many
        "FE FE A2 E0 26 00 FD \nFE FE E0 A2 26 00 01 02 01 FD \n"           // USB D2 FIL1
        "FE FE E0 94 19 94 FD \n"                                            // a radio's frame to a controller
        "FE FE 00 B2 00 00 40 07 14 00 FD \nFE FE 00 AC 00 00 00 00 68 03 01 FD \n"
        "FE FE 00 8C 00 00 00 10 45 01 FD \nFE FE 00 90 00 00 00 50 43 04 FD \n"
        "FE FE E0 80 03 00 40 07 14 00 FD FC FC FC \n");                     // garbled: no IC-7410 here
    const Decoding text = decode({"--summary", listing});
    EXPECT_EQ(exitStatus(text.status), 0) << text.err;
    for (const char* line : {
             "A2 IC-9700 > E0 controller: 07 sub band selected\n",
             "98 IC-7610 > E0 controller: 07 dual watch off\n",
             "E0 controller > A2 IC-9700: 07 exchange main and sub bands\n",
             "A4 IC-705 > E0 controller: 25 00 selected VFO frequency [00 00 40 07 14 00]  ! 6 frequency bytes do not fit the IC-705 (5)\n",
             "A2 IC-9700 > E0 controller: 26 00 selected VFO mode USB D2 FIL1\n",
             "94 > E0 controller: 19 command 19 [94]  ! answer nobody asked for\n",
             "B2 IC-7760 > 00 broadcast: 00 transceive frequency 14.074.000 MHz\n",
             "AC IC-905 > 00 broadcast: 00 transceive frequency 10368.000.000 MHz\n",
             "8C ID-5100 > 00 broadcast: 00 transceive frequency 145.100.000 MHz\n",
             "90 IC-2730 > 00 broadcast: 00 transceive frequency 443.500.000 MHz\n",
             "80 > E0 controller: 03 operating frequency [00 40 07 14 00]  ! garbled by a collision (the jammer followed it)\n"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
    }
    EXPECT_EQ(text.out.find("no answer within"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("IC-7410"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("\n  80"), std::string::npos) << "no row for garbled bytes: " << text.out;

    const Decoding json = decode({"--json", "--summary", listing});
    EXPECT_EQ(exitStatus(json.status), 0) << json.err;
    EXPECT_NE(json.out.find("{\"kind\":\"radio\",\"address\":\"A2\",\"band\":\"sub\"}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"kind\":\"radio\",\"address\":\"A2\",\"mode\":\"USB\",\"filter\":1,\"data_mode\":\"D2\",\"tx_mode\":\"USB\",\"band\":\"sub\"}"),
              std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"address\":\"A4\""), std::string::npos) << "no state from a six-byte frequency";
    EXPECT_EQ(json.out.find("\"80\":"), std::string::npos) << "no statistic for garbled bytes";
    // The page reads which frames show their addresses talking from the decoder's word.
    EXPECT_NE(json.out.find("\"from\":\"80\",\"to\":\"E0\",\"command\":\"03\",\"data\":\"0040071400\","
                            "\"meaning\":\"operating frequency [00 40 07 14 00]\",\"role\":\"garbled\",\"shows_talking\":false,"),
              std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"role\":\"unasked\",\"shows_talking\":false"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"role\":\"answer\",\"shows_talking\""), std::string::npos) << "a whole frame says nothing more";
}

TEST(Decoder, TellsNoMoreThanTheListingKnows) {
    const std::string listing = writeFile(
        "garbled.txt", "Message: ERROR: J\xC3\xB6rg's \"rig\"\n"
                       "FE FE 94 E2 2F 00 02 E0 94 19 00 94 FD \nFC FC FC \nFE FE 94 E0 17 C3 A9 FD \n"
                       "FE FE E0 94 FB FD \n");
    const Decoding text = decode({"--summary", "--time", listing});
    EXPECT_EQ(exitStatus(text.status), 0) << text.err;
    EXPECT_EQ(text.err, "vestrel-decode: " + listing + ": a listing file has no times, so its events are shown "
                        "without them (--time)\n");
    // 94 is a name only once a whole frame shows it: garbled bytes can look like any address.
    EXPECT_NE(text.out.find("\nE2 controller > 94: 2F command 2F [00 02 E0 94 19 00 94]  ! garbled by a "
                            "collision (the jammer followed it)\njam: FC FC FC\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(" ms)"), std::string::npos) << "no delay without times";
    EXPECT_NE(text.out.find("note: Message: ERROR: J\xC3\xB6rg's \\x22rig\\x22\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("summary: 3 frames, 1 jam, 0 noise bytes\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  E2 controller: 1 sent, 0 requests, 0 answers (0 OK, 0 NG), 0 unanswered\n"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  94 IC-7300: 1 sent, 0 requests, 1 answer (1 OK, 0 NG), 0 unanswered\n"),
              std::string::npos) << text.out;

    const Decoding json = decode({"--json", listing});
    EXPECT_NE(json.out.find("\"role\":\"garbled\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"kind\":\"note\",\"text\":\"Message: ERROR: J\xC3\xB6rg's \\\"rig\\\"\"}"),
              std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"text\":\"\xC3\xA9\""), std::string::npos) << "a CW message in UTF-8 as it is";
}

// A radio's state: in --json an event of its own right after each frame that changed it, the
// other VFO and the transmit frequency included; nothing for a refused set or a value said
// again; the text form as before.
TEST(Decoder, TellsEachChangeOfARadioRightAfterTheFrameThatMadeIt) {
    const std::string listing = writeFile(
        "radio.txt",
        "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n"  // 14.074 MHz
        "FE FE 94 E0 05 00 00 30 14 00 FD \nFE FE E0 94 FA FD \n"  // 14.300 MHz refused
        "FE FE 94 E0 06 03 02 FD \nFE FE E0 94 FB FD \n"           // CW FIL2
        "FE FE 00 94 00 00 40 07 14 00 FD \n"                      // the same frequency again
        "FE FE 94 E0 25 01 00 00 30 14 00 FD \nFE FE E0 94 FB FD \n"  // the other VFO
        "FE FE 94 E0 1A 06 01 01 FD \nFE FE E0 94 FB FD \n"        // DATA mode D1 FIL1
        "FE FE 94 E0 0F FD \nFE FE E0 94 0F 00 FD \n"              // split off
        "FE FE 94 E0 1C 00 01 FD \nFE FE E0 94 FB FD \n");         // PTT on
    const Decoding json = decode({"--json", listing});
    ASSERT_EQ(exitStatus(json.status), 0) << json.err;
    const std::vector<std::string> events = lines(json.out);
    std::vector<std::string> told;  // each radio event after the frame before it
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind("{\"kind\":\"radio\"", 0) != 0) continue;
        ASSERT_GT(i, 0u);
        const std::string& frame = events[i - 1];
        ASSERT_EQ(frame.rfind("{\"kind\":\"frame\"", 0), 0u) << frame;
        const std::size_t command = frame.find("\"command\":\"");
        told.push_back(frame.substr(command + 11, 2) + " " + events[i]);
    }
    const std::string radio = "{\"kind\":\"radio\",\"address\":\"94\",\"frequency_hz\":14074000";
    const std::string tx = ",\"tx_frequency_hz\":14074000,\"tx_mode\":\"CW\",\"unselected_frequency_hz\":14300000}";
    EXPECT_EQ(told, (std::vector<std::string>{
                        "03 " + radio + ",\"tx_frequency_hz\":14074000}",
                        "FB " + radio + ",\"mode\":\"CW\",\"filter\":2,\"tx_frequency_hz\":14074000,\"tx_mode\":\"CW\"}",
                        "FB " + radio + ",\"mode\":\"CW\",\"filter\":2" + tx,
                        "FB " + radio + ",\"mode\":\"CW\",\"filter\":1,\"data_mode\":\"D1\"" + tx,
                        "0F " + radio + ",\"mode\":\"CW\",\"filter\":1,\"data_mode\":\"D1\",\"split\":false" + tx,
                        "FB " + radio + ",\"mode\":\"CW\",\"filter\":1,\"data_mode\":\"D1\",\"ptt\":true,\"split\":false" + tx}));
    EXPECT_EQ(count(json.out, "{\"kind\":\"frame\""), 15u);

    const Decoding text = decode({listing});
    ASSERT_EQ(exitStatus(text.status), 0) << text.err;
    EXPECT_EQ(text.out,
              "E0 controller > 94 IC-7300: 03 read operating frequency\n"
              "94 IC-7300 > E0 controller: 03 operating frequency 14.074.000 MHz\n"
              "E0 controller > 94 IC-7300: 05 set operating frequency 14.300.000 MHz\n"
              "94 IC-7300 > E0 controller: FA NG\n"
              "E0 controller > 94 IC-7300: 06 set operating mode CW FIL2\n"
              "94 IC-7300 > E0 controller: FB OK\n"
              "94 IC-7300 > 00 broadcast: 00 transceive frequency 14.074.000 MHz\n"
              "E0 controller > 94 IC-7300: 25 01 set unselected VFO frequency 14.300.000 MHz\n"
              "94 IC-7300 > E0 controller: FB OK\n"
              "E0 controller > 94 IC-7300: 1A 06 set DATA mode D1 FIL1\n"
              "94 IC-7300 > E0 controller: FB OK\n"
              "E0 controller > 94 IC-7300: 0F read split\n"
              "94 IC-7300 > E0 controller: 0F split off\n"
              "E0 controller > 94 IC-7300: 1C 00 set PTT on (transmit)\n"
              "94 IC-7300 > E0 controller: FB OK\n");
}

// Live, a radio event has its frame's time; an OK that comes after the controller's second
// confirms nothing.
TEST(Decoder, StampsARadioEventAsItsFrameAndTakesNoLateAnswer) {
    PseudoTerminal terminal;
    MonitorProcess pipeline(
        {"-c", "(printf 'FE FE 94 E0 05 00 06 08 07 00 FD \\nFE FE E0 94 FB FD \\n'; sleep 0.3; "
               "printf 'FE FE 94 E0 05 00 40 07 14 00 FD \\n'; sleep 1.5; printf 'FE FE E0 94 FB FD \\n') | " +
                   quoted(decoder) + " --json --time"},
        terminal, shell());
    ASSERT_NE(pipeline.wait(20s), -1);
    const std::vector<std::string> events = lines(pipeline.output());
    std::vector<std::size_t> radios;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind("{\"kind\":\"radio\"", 0) == 0) radios.push_back(i);
    }
    ASSERT_EQ(radios.size(), 1u) << pipeline.output();
    const std::string& radio = events[radios[0]];
    const std::string& frame = events[radios[0] - 1];
    const std::string time = frame.substr(frame.find(",\"time\":"), 34);
    EXPECT_EQ(radio.find(time), 15u) << radio << "\n" << frame;
    EXPECT_NE(radio.find(",\"frequency_hz\":7080600,\"tx_frequency_hz\":7080600}"), std::string::npos) << radio;
    EXPECT_NE(pipeline.output().find("\"meaning\":\"OK\",\"role\":\"unasked\""), std::string::npos) << pipeline.output();
}

// More requests open than the decoder keeps: the oldest is given up, reported and counted
// against its own sender, never against the controller whose request pushed it out.
TEST(Decoder, ReportsAnEvictedRequestAgainstItsOwnSender) {
    std::string listing;
    const char digits[] = "0123456789ABCDEF";
    for (int device = 1; device <= 65; ++device) {
        listing += std::string("FE FE ") + digits[device >> 4] + digits[device & 15] + " E0 03 FD \n";
    }
    listing += "FE FE 94 E2 03 FD \n";
    const Decoding run = decode({"--json", "--summary", writeFile("many-requests.txt", listing)});
    EXPECT_EQ(exitStatus(run.status), 0) << run.err;
    EXPECT_EQ(count(run.out, "\"text\":\"given up: 64 newer requests are open\",\"from\":\"E0\","
                             "\"to\":\"01\""), 1u) << run.out;
    EXPECT_NE(run.out.find("\"requests\":{\"E0\":65,\"E2\":1}"), std::string::npos) << lines(run.out).back();
    EXPECT_NE(run.out.find("\"unanswered\":{\"E0\":65,\"E2\":1}"), std::string::npos) << lines(run.out).back();
}

// Each frame's request, as --json names it: its request's line, counting from 1.
struct RequestCase {
    const char* name;
    std::string input;  // a listing, or a capture
    // Per frame in order, the frame whose answer it is, counting frames from 1; 0 for none.
    std::vector<int> answers;
    std::size_t unanswered = 0;  // notes of no answer, each naming its request
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class DecoderRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DecoderRequests, AnAnswerNamesTheEventOfItsRequest) {
    const RequestCase& c = GetParam();
    const bool capture = c.input.rfind("\x0A\x0D\x0D\x0A", 0) == 0;
    const std::string file = writeFile(std::string("requests-") + c.name + (capture ? ".pcapng" : ".txt"), c.input);
    const Decoding run = decode({"--json", "--summary", file});
    EXPECT_EQ(exitStatus(run.status), 0) << run.err;
    const std::vector<std::string> events = lines(run.out);
    std::vector<std::size_t> frames;  // their event numbers
    for (std::size_t n = 0; n < events.size(); ++n) {
        if (events[n].rfind("{\"kind\":\"frame\"", 0) == 0) frames.push_back(n + 1);
    }
    ASSERT_EQ(frames.size(), c.answers.size()) << run.out;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::string& line = events[frames[k] - 1];
        const std::string named = jsonField(line, "request_event");
        if (c.answers[k] == 0) {
            EXPECT_EQ(named, "") << line;
            continue;
        }
        ASSERT_EQ(named, std::to_string(frames[c.answers[k] - 1])) << line << "\n" << run.out;
        // The event it names is a request between the same two, the other way round.
        const std::string& request = events[std::stoul(named) - 1];
        EXPECT_EQ(jsonField(request, "role"), "\"request\"") << request;
        EXPECT_EQ(jsonField(request, "from"), jsonField(line, "to")) << request;
        EXPECT_EQ(jsonField(request, "to"), jsonField(line, "from")) << request;
    }
    // A note of no answer names the request it gave up on.
    std::size_t notes = 0;
    for (const std::string& line : events) {
        if (line.rfind("{\"kind\":\"note\"", 0) != 0 || jsonField(line, "request_event").empty()) continue;
        ++notes;
        const std::string& request = events[std::stoul(jsonField(line, "request_event")) - 1];
        EXPECT_EQ(jsonField(request, "role"), "\"request\"") << request;
        EXPECT_EQ(jsonField(request, "from") + jsonField(request, "to") + jsonField(request, "command"),
                  jsonField(line, "from") + jsonField(line, "to") + jsonField(line, "command"))
            << line;
    }
    EXPECT_EQ(notes, c.unanswered) << run.out;
    // The summary's own count of answers is still that: a count.
    EXPECT_EQ(jsonField(events.back(), "request_event"), "");
}

std::string requestsCapture() {
    const std::uint64_t second = 1'000'000'000, t = 1'700'000'000 * second;
    return captureFile({{t, std::string("\xFE\xFE\x94\xE0\x03\xFD", 6)},
                        {t + 2 * second, std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11)},
                        {t + 3 * second, std::string("\xFE\xFE\x94\xE0\x04\xFD", 6)},
                        {t + 3 * second + 9'000'000, std::string("\xFE\xFE\xE0\x94\x04\x01\x01\xFD", 8)}});
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DecoderRequests,
    ::testing::Values(
        RequestCase{"OneExchange", "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n", {0, 1}},
        RequestCase{"TwoControllersCrossed",
                    "FE FE 94 E0 03 FD \nFE FE 94 E1 04 FD \nFE FE E1 94 04 01 01 FD \n"
                    "FE FE E0 94 03 00 40 07 14 00 FD \n",
                    {0, 0, 2, 1}},
        RequestCase{"TwoRadiosOutOfTurn",
                    "FE FE 94 E0 03 FD \nFE FE A2 E0 03 FD \nFE FE E0 A2 03 00 00 10 45 01 FD \n"
                    "FE FE E0 94 03 00 40 07 14 00 FD \n",
                    {0, 0, 2, 1}},
        RequestCase{"AskedAgainBeforeItsAnswer",
                    "FE FE 94 E0 03 FD \nFE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n", {0, 0, 2}},
        RequestCase{"OkToASet", "FE FE 94 E0 05 00 00 25 14 00 FD \nFE FE E0 94 FB FD \nFE FE E0 94 FB FD \n",
                    {0, 1, 0}},
        // Radio events, jams and notes are events too: they count.
        RequestCase{"PastABroadcastAJamAndANote",
                    "FC FC FC \nFE FE 94 E0 03 FD \nFE FE 00 94 00 00 50 07 14 00 FD \nHit any key to quit\n"
                    "FE FE E0 94 03 00 40 07 14 00 FD \n",
                    {0, 0, 1}},
        RequestCase{"NoneForOneNobodyAskedFor", "FE FE E0 94 03 00 40 07 14 00 FD \n", {0}},
        // A second without an answer: the request is reported, and a late answer names none.
        RequestCase{"NoneForALateAnswer", requestsCapture(), {0, 0, 0, 3}, 1},
        // More requests open than the decoder keeps: the oldest is given up, and said so.
        RequestCase{"NoneWhenGivenUp",
                    [] {
                        std::string listing;
                        const char digits[] = "0123456789ABCDEF";
                        for (int device = 1; device <= 65; ++device) {
                            listing += std::string("FE FE ") + digits[device >> 4] + digits[device & 15] + " E0 03 FD \n";
                        }
                        return listing + "FE FE E0 01 03 00 40 07 14 00 FD \nFE FE E0 41 03 00 40 07 14 00 FD \n";
                    }(),
                    [] {
                        std::vector<int> answers(65, 0);
                        answers.push_back(0);   // the first request was given up
                        answers.push_back(65);  // the last is open still
                        return answers;
                    }(),
                    1}));

// In a hub's record, a request left without an answer is the program's that sent it.
TEST(DecoderHubRecord, NamesTheProgramOfARequestLeftUnanswered) {
    const std::uint64_t t = 1'700'000'000'000'000'000, ms = 1'000'000;
    const std::string readFrequency("\xFE\xFE\x94\xE0\x03\xFD", 6);
    const std::string broadcast("\xFE\xFE\x00\x94\x00\x00\x50\x07\x14\x00\xFD", 11);
    enum : std::uint32_t { radio = 0, wsjtx = 1, logger = 2, in = 1, out = 2 };
    const std::string record = writeFile(
        "hub-unanswered.pcapng",
        recordFile({"/dev/ttyUSB0", "wsjtx", "logger"}, {{wsjtx, in, t, readFrequency},
                                                         {radio, out, t + ms, readFrequency},
                                                         {radio, in, t + 2000 * ms, broadcast},
                                                         {wsjtx, out, t + 2000 * ms, broadcast},
                                                         {logger, out, t + 2000 * ms, broadcast}}));
    const Decoding text = decode({record});
    EXPECT_EQ(exitStatus(text.status), 0) << text.err;
    EXPECT_NE(text.out.find("\nno answer within 1 s: E0 controller (wsjtx) > 94 IC-7300: read operating frequency\n"),
              std::string::npos)
        << text.out;
    const Decoding json = decode({"--json", record});
    const std::vector<std::string> events = lines(json.out);
    ASSERT_GE(events.size(), 2u) << json.out;
    EXPECT_EQ(events[1].rfind("{\"kind\":\"note\",", 0), 0u) << events[1];
    EXPECT_EQ(jsonField(events[1], "port"), "\"wsjtx\"") << events[1];
    EXPECT_EQ(jsonField(events[1], "request_event"), "1") << events[1];
}

// The names in a folder.
std::set<std::string> folderNames(const std::string& folder) {
    std::set<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(listing);
    return names;
}

// --html keeps the events of a run in scratch space that no file can be: whatever sits at
// FILE.events, a file or a link, stays as it was, and a run that is killed leaves nothing.
TEST(Decoder, HtmlScratchSpaceMeetsNoFileAndOutlivesNoRun) {
    const std::string folder = temporaryPath("html-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/notes.txt") << "the operator's notes\n";
    ASSERT_EQ(symlink("notes.txt", (folder + "/linked.html.events").c_str()), 0);
    std::ofstream(folder + "/kept.html.events") << "a file of its own\n";
    const std::string listing = writeFile("html-listing.txt", "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 60 28 14 00 FD \n");
    for (const char* page : {"linked.html", "kept.html"}) {
        const Decoding run = decode({"--html", folder + "/" + page, listing});
        EXPECT_EQ(exitStatus(run.status), 0) << run.err;
        EXPECT_NE(contents(folder + "/" + page).find("\"count\":3,"), std::string::npos) << page << ": two frames and a radio event";
    }
    char target[64] = {};
    EXPECT_GT(readlink((folder + "/linked.html.events").c_str(), target, sizeof target - 1), 0) << "the link is there";
    EXPECT_STREQ(target, "notes.txt");
    EXPECT_EQ(contents(folder + "/notes.txt"), "the operator's notes\n");
    EXPECT_EQ(contents(folder + "/kept.html.events"), "a file of its own\n");
    const std::set<std::string> before{"kept.html", "kept.html.events", "linked.html", "linked.html.events", "notes.txt"};
    EXPECT_EQ(folderNames(folder), before);

    {
        PseudoTerminal terminal;
        MonitorProcess live({"--html", folder + "/live.html", "-"}, terminal, running(decoder));
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (processState(live.pid()) != 'S' && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);  // reading the terminal, its scratch space made
        live.signal(SIGKILL);
        live.wait();
    }
    EXPECT_EQ(folderNames(folder), before) << "nothing left of the run that was killed";
    for (const std::string& name : folderNames(folder)) std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// Two programs that share one controller address (both E0, the usual default) on one wire:
// each asks, the other asks again before the answer, and each collects the answer the other
// asked for, again and again. The summary says that two programs may share the address, and
// how to mend it; a controller that asks again once, or not at all, gets no such hint.
TEST(DecoderSummary, HintsAtTwoProgramsSharingAControllerAddress) {
    const std::string ask = "FE FE 94 E0 03 FD \n";
    const std::string answer = "FE FE E0 94 03 00 40 07 14 00 FD \n";
    const struct Case {
        const char* name;
        std::string listing;
        bool hinted;
    } cases[] = {
        {"shared", [&] {
             std::string text;
             for (int i = 0; i < 5; ++i) text += ask + ask + answer + answer;
             return text;
         }(), true},
        {"one retry", ask + ask + answer + ask + answer + ask + answer, false},
        {"alone", ask + answer + ask + answer + ask + answer, false},
    };
    for (const Case& c : cases) {
        const std::string listing = writeFile("shared-address.txt", c.listing);
        const ShellRun run = ::shell(quoted(VESTREL_DECODE) + " --summary " + quoted(listing) + " 2>&1");
        const std::size_t hint = run.output.find("two programs may share the controller address E0");
        EXPECT_EQ(hint != std::string::npos, c.hinted) << c.name << ":\n" << run.output;
        if (c.hinted) {
            EXPECT_NE(run.output.find("asked again before its answer 5 times and collected 5 answers it did not ask "
                                      "for"),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("vestrel-hub"), std::string::npos) << run.output;
        }
    }
}

// What the summary says, for programs: --json carries the addresses that two programs may
// share, with the counts that show it, and the frames a capture lost while its reader stalled.
TEST(DecoderSummary, TheJsonSummaryCarriesSharedAddressesAndFramesLost) {
    const std::string ask = "FE FE 94 E0 03 FD \n";
    const std::string answer = "FE FE E0 94 03 00 40 07 14 00 FD \n";
    std::string shared;
    for (int i = 0; i < 5; ++i) shared += ask + ask + answer + answer;
    const struct Case {
        const char* name;
        std::string listing;
        const char* said;
    } cases[] = {
        {"shared", shared, "\"shared\":{\"E0\":{\"reasked\":5,\"unasked_for\":5}}"},
        {"alone", ask + answer + ask + answer, "\"shared\":{}"},
    };
    for (const Case& c : cases) {
        const Decoding run = decode({"--json", "--summary", writeFile("shared-json.txt", c.listing)});
        EXPECT_EQ(exitStatus(run.status), 0) << run.err;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << c.name << ":\n" << run.out;
        EXPECT_NE(run.out.find("\"frames_lost\":0,"), std::string::npos) << c.name << ":\n" << run.out;
    }

    // Two gaps that the capture marked: 7 frames and then 3 more lost.
    const std::string frame("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
    const std::uint64_t t = 1'700'000'000'000'000'000ull;
    const std::string file = writeFile(
        "lost.pcapng", captureFile({{t, frame}}) + pcapng::interfaceStatistics(t + 1'000'000'000, 7) +
                           pcapng::interfaceStatistics(t + 3'000'000'000, 10));
    const Decoding json = decode({"--json", "--summary", file});
    EXPECT_EQ(exitStatus(json.status), 0) << json.err;
    EXPECT_NE(json.out.find("\"frames_lost\":10,"), std::string::npos) << json.out;
    EXPECT_EQ(json.err.find("lost"), std::string::npos) << "the summary says it: " << json.err;
}

// Without a summary the loss is said on standard error as each gap is found, one line each,
// so that a station's journal shows it; the events on standard output are as before.
TEST(DecoderLoss, WithoutASummaryEachGapIsSaidOnceOnStandardError) {
    const std::string frame("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
    const std::uint64_t t = 1'700'000'000'000'000'000ull;
    const std::string one = writeFile("lost-once.pcapng",
                                      captureFile({{t, frame}}) + pcapng::interfaceStatistics(t + 1'000'000'000, 7));
    for (const std::vector<std::string>& form : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        std::vector<std::string> arguments = form;
        arguments.push_back(one);
        const Decoding run = decode(arguments);
        EXPECT_EQ(exitStatus(run.status), 0) << run.err;
        EXPECT_EQ(run.err, "vestrel-decode: " + one + ": 7 frames lost: the reader stalled\n");
        EXPECT_EQ(run.out.find("lost"), std::string::npos) << run.out;
    }
    const std::string two = writeFile("lost-twice.pcapng", captureFile({{t, frame}}) +
                                                              pcapng::interfaceStatistics(t + 1'000'000'000, 1) +
                                                              pcapng::interfaceStatistics(t + 2'000'000'000, 1) +
                                                              pcapng::interfaceStatistics(t + 3'000'000'000, 5));
    const Decoding run = decode({two});
    EXPECT_EQ(run.err, "vestrel-decode: " + two + ": 1 frame lost: the reader stalled\n" + "vestrel-decode: " + two +
                           ": 4 frames lost: the reader stalled\n")
        << "an unchanged count is no new gap";
}

}  // namespace
