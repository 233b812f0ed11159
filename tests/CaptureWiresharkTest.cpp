// Wireshark's view of vestrel-capture's files: tshark with civ.lua says what vestrel-decode
// says, field by field, for every command of civ/'s table; display filters select what they
// name; a user's installed dissector needs no configuration; hostile bytes raise no Lua
// error; and Wireshark captures a bus through the extcap interface.

#include "Bcd.h"
#include "Commands.h"
#include "Readings.h"
#include "SettingItems.h"
#include "support/CapturePackets.h"
#include "support/Files.h"
#include "support/MonitorProcess.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"
#include "support/Tshark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string capturer = VESTREL_CAPTURE;
const std::string decoder = VESTREL_DECODE;
const std::string simulator = VESTREL_SIM;
const std::string dissector = VESTREL_CIV_LUA;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The bytes, sent down a pseudo-terminal to vestrel-capture, as a capture file.
std::string captureOf(const std::string& traffic, const std::string& name) {
    PseudoTerminal terminal, line;
    const std::string file = temporaryPath(name);
    ::unlink(file.c_str());
    MonitorProcess::Options options;
    options.program = capturer;
    MonitorProcess capture({"19200", line.path(), "-w", file}, terminal, options);
    struct stat written{};
    for (int i = 0; i < 500 && (stat(file.c_str(), &written) != 0 || written.st_size < 100); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    for (std::size_t at = 0; at < traffic.size(); at += 1024) line.send(traffic.substr(at, 1024));
    std::this_thread::sleep_for(200ms);
    capture.signal(SIGTERM);
    EXPECT_EQ(capture.wait(5s), 0) << capture.errors();
    return file;
}

// A flat JSON object of vestrel-decode's, its values as text; an array's strings joined by |.
std::map<std::string, std::string> parseObject(const std::string& json) {
    std::map<std::string, std::string> object;
    std::size_t at = 1;
    auto string = [&]() {
        std::string text;
        for (++at; json[at] != '"'; ++at) {
            if (json[at] != '\\') {
                text += json[at];
                continue;
            }
            const char escape = json[++at];
            if (escape == 'u') {  // a control character, kept as JSON writes it, as civ.text has it
                text += json.substr(at - 1, 6);
                at += 4;
            } else {
                text += escape == 'n' ? '\n' : escape == 't' ? '\t' : escape == 'r' ? '\r' : escape;
            }
        }
        ++at;
        return text;
    };
    while (at < json.size() && json[at] == '"') {
        const std::string key = string();
        ++at;  // :
        std::string value;
        if (json[at] == '"') {
            value = string();
        } else if (json[at] == '[') {
            ++at;
            while (json[at] == '"') {
                value += (value.empty() ? "" : "|") + string();
                if (json[at] == ',') ++at;
            }
            ++at;  // ]
        } else {
            const std::size_t end = json.find_first_of(",}", at);
            value = json.substr(at, end - at);
            at = end;
        }
        object[key] = value;
        if (json[at] == ',') ++at;
    }
    return object;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// 0xe0 and e0:40 as vestrel-decode writes them: E0, E040.
std::string hexAsDecoded(const std::string& text) {
    std::string hex = text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
    hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
    return upper(hex);
}

std::string tsharkCommand(const std::string& file) {
    return tshark() + "-r " + quoted(file) + " 2>&1";
}

const std::vector<std::string> tsharkFields = {
    "civ.from",  "civ.to",       "civ.command",     "civ.subcommand", "civ.data",       "civ.frequency",
    "civ.mode",  "civ.filter",   "civ.reply",       "civ.ptt",        "civ.level",      "civ.text",
    "civ.warning", "civ.jam",    "civ.noise",       "civ.meaning",    "civ.role",       "civ.answer_time",
    "civ.filter_width", "civ.data_mode", "civ.offset", "civ.s_meter", "civ.reading", "civ.setting", "civ.length",   "_ws.col.Info"};

// Every packet's fields as tshark reads them with the dissector (with options, such as -2).
std::vector<std::map<std::string, std::string>> tsharkPackets(const std::string& file, const std::string& options = "") {
    std::string command = tsharkCommand(file) + options + " -T fields -E separator=/t -E occurrence=a -E 'aggregator=|'";
    for (const std::string& field : tsharkFields) command += " -e " + field;
    const ShellRun run = shell(command);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::map<std::string, std::string>> packets;
    for (const std::string& line : lines(run.output)) {
        if (line.find("Running as user") != std::string::npos) continue;
        const std::vector<std::string> values = split(line, '\t');
        EXPECT_EQ(values.size(), tsharkFields.size()) << line;
        std::map<std::string, std::string> packet;
        for (std::size_t i = 0; i < values.size() && i < tsharkFields.size(); ++i) {
            if (!values[i].empty()) packet[tsharkFields[i]] = values[i];
        }
        packets.push_back(packet);
    }
    return packets;
}

std::vector<std::map<std::string, std::string>> decoderEvents(const std::string& arguments) {
    const ShellRun run = shell(quoted(decoder) + " --json " + arguments);
    std::vector<std::map<std::string, std::string>> events;
    for (const std::string& line : lines(run.output)) {
        const auto event = parseObject(line);
        if (event.at("kind") == "frame" || event.at("kind") == "jam" || event.at("kind") == "noise") {
            events.push_back(event);
        }
    }
    return events;
}

std::string valueOr(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    return found == fields.end() ? "" : found->second;
}

// vestrel-decode's event and tshark's packet, field by field; empty when they agree. timed:
// the decoder read the capture's times, and gives the answers' (to a tenth of a millisecond).
std::string disagreement(const std::map<std::string, std::string>& event,
                         const std::map<std::string, std::string>& packet, bool timed = true) {
    std::ostringstream out;
    auto same = [&](const std::string& what, const std::string& decoded, const std::string& dissected) {
        if (decoded != dissected) out << what << ": decoder '" << decoded << "', tshark '" << dissected << "'; ";
    };
    const std::string kind = event.at("kind");
    if (kind == "jam") {
        same("jam bytes", event.at("bytes"), valueOr(packet, "civ.jam"));
        return out.str();
    }
    if (kind == "noise") {
        same("noise bytes", event.at("bytes"), valueOr(packet, "civ.noise"));
        same("meaning", event.at("meaning"), valueOr(packet, "_ws.col.Info"));
        return out.str();
    }
    // The Info column: the meaning, then the warnings as the decoder's text has them.
    std::string info = event.at("meaning");
    if (!valueOr(event, "warnings").empty()) {
        std::string warnings = valueOr(event, "warnings");
        for (std::size_t at; (at = warnings.find('|')) != std::string::npos;) warnings.replace(at, 1, "; ");
        info += "  ! " + warnings;
    }
    same("from", event.at("from"), hexAsDecoded(valueOr(packet, "civ.from")));
    same("to", event.at("to"), hexAsDecoded(valueOr(packet, "civ.to")));
    same("command", event.at("command"), hexAsDecoded(valueOr(packet, "civ.command")));
    same("data", event.at("data"),
         hexAsDecoded(valueOr(packet, "civ.subcommand")) + hexAsDecoded(valueOr(packet, "civ.data")));
    same("meaning", event.at("meaning"), valueOr(packet, "civ.meaning"));
    same("info", info, valueOr(packet, "_ws.col.Info"));
    same("role", event.at("role"), valueOr(packet, "civ.role"));
    const std::string answerTime = valueOr(packet, "civ.answer_time");
    if (timed && (valueOr(event, "answer_ms").empty() != answerTime.empty() ||
                  (!answerTime.empty() && std::fabs(std::stod(event.at("answer_ms")) - 1000 * std::stod(answerTime)) > 0.051))) {
        out << "answer time: decoder '" << valueOr(event, "answer_ms") << "' ms, tshark '" << answerTime << "' s; ";
    }
    same("filter width", valueOr(event, "filter_width_hz"), valueOr(packet, "civ.filter_width"));
    same("data mode", valueOr(event, "data_mode"), valueOr(packet, "civ.data_mode"));
    same("offset", valueOr(event, "offset_hz"), valueOr(packet, "civ.offset"));
    same("S-meter", valueOr(event, "s_meter"), valueOr(packet, "civ.s_meter"));
    same("reading", valueOr(event, "reading"), valueOr(packet, "civ.reading"));
    same("setting", valueOr(event, "setting"), valueOr(packet, "civ.setting"));
    same("frequency", valueOr(event, "frequency_hz"), valueOr(packet, "civ.frequency"));
    same("mode", valueOr(event, "mode"), valueOr(packet, "civ.mode"));
    same("filter", valueOr(event, "filter"), valueOr(packet, "civ.filter"));
    same("reply", valueOr(event, "reply"), valueOr(packet, "civ.reply"));
    const std::string ptt = valueOr(packet, "civ.ptt");
    same("ptt", valueOr(event, "ptt"), ptt == "1" || ptt == "True" ? "true" : ptt == "0" || ptt == "False" ? "false" : ptt);
    same("level", valueOr(event, "level"), valueOr(packet, "civ.level"));
    same("text", valueOr(event, "text"), valueOr(packet, "civ.text"));
    same("warnings", valueOr(event, "warnings"), valueOr(packet, "civ.warning"));
    return out.str();
}

// Every command of the table read, with good values and bad, from both sides; then the
// faults a bus has.
std::string everyCommand() {
    auto frame = [](std::uint8_t to, std::uint8_t from, const std::string& body) {
        return civ::encodeFrame(to, from, body);
    };
    const std::map<civ::DataKind, std::vector<std::string>> values = {
        {civ::DataKind::None, {"\x01"}},
        {civ::DataKind::Frequency, {std::string("\x00\x40\x07\x14\x00", 5), std::string("\x00\x40\x07\x1A\x00", 5), "\x01\x02"}},
        {civ::DataKind::ModeFilter, {std::string("\x01\x02", 2), std::string("\x05", 1), std::string("\x09", 1), std::string("\x01\x07", 2), std::string("\x01\x01\x01", 3)}},
        {civ::DataKind::ModeDataFilter, {std::string("\x01\x01\x02", 3), std::string("\x03\x00", 2), std::string("\x01\x05\x03", 3), std::string("\x01\x01\x01\x01", 4)}},
        {civ::DataKind::BandEdges, {std::string("\x00\x00\x00\x14\x00\x2D\x00\x00\x35\x14\x00", 11), std::string("\x00\x00\x00\x14\x00", 5), std::string("\x00\x2D\x00", 3), std::string("\x00\x00\x0A\x14\x2D\x00\x00\x35\x14", 9)}},
        {civ::DataKind::Level, {std::string("\x01\x28", 2), std::string("\x00\x00", 2), std::string("\x03\x00", 2), std::string("\x0A\x00", 2), std::string("\x01", 1)}},
        {civ::DataKind::SMeter, {std::string("\x00\x00", 2), std::string("\x01\x20", 2), std::string("\x02\x41", 2), std::string("\x02\x55", 2), std::string("\x0A\x00", 2)}},
        {civ::DataKind::FilterWidth, {std::string("\x00", 1), std::string("\x09", 1), std::string("\x40", 1), std::string("\x49", 1), std::string("\x99", 1), std::string("\x1A", 1), std::string("\x01\x02", 2)}},
        {civ::DataKind::Setting, {std::string("\x00\x71", 2), std::string("\x00\x71\x01", 3), std::string("\x0A\x71\x01", 3), std::string("\x01", 1)}},
        {civ::DataKind::DataMode, {std::string("\x00", 1), std::string("\x01\x01", 2), std::string("\x03\x00", 2), std::string("\x04", 1), std::string("\x01\x02\x03", 3)}},
        {civ::DataKind::OnOff, {std::string("\x01", 1), std::string("\x00", 1), std::string("\x02", 1), std::string("\x00\x01", 2)}},
        {civ::DataKind::Choice, {std::string("\x77", 1), std::string("\x00\x01", 2)}},
        {civ::DataKind::Attenuator, {std::string("\x00", 1), std::string("\x12", 1), std::string("\x1A", 1), std::string("\x12\x12", 2)}},
        {civ::DataKind::CwText, {"CQ TEST", "\xFF", "say \"hi\" \\ 73", std::string(31, 'E'),
                                 std::string("CQ") + '\0' + "DE K1ABC",                 // NUL
                                 "\x01\x1F\x7F\t\n\r" "73",                          // C0 controls, DEL
                                 "\xC2\x80\xC2\x85\xC2\x9F" "73",                    // C1 controls
                                 "\xC3\xA9\xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xC3",  // not UTF-8
                                 "\\x41 \\u0000 \xE2\x82"}},                        // escapes typed, cut short
        {civ::DataKind::TransceiverId, {"\x94", "\x94\x94"}},
        {civ::DataKind::Channel, {std::string("\x01\x23", 2), std::string("\x0A\x00", 2), std::string("\x01", 1)}},
        {civ::DataKind::SquelchStatus, {std::string("\x00\x01", 2), std::string("\x00\x00", 2), std::string("\x01\x01", 2), std::string("\x00", 1)}},
        {civ::DataKind::Vfo, {std::string("\x00", 1), std::string("\xB0", 1), std::string("\xB1", 1), std::string("\xD2\x01", 2), std::string("\xC2\x00", 2), std::string("\x77", 1), std::string("\xD2\x02", 2), std::string("\x01\x02\x03", 3)}},
        {civ::DataKind::Offset, {std::string("\x50\x01\x01", 3), std::string("\x99\x09\x00", 3), std::string("\x50\x01\x02", 3), std::string("\x5A\x01\x00", 3), std::string("\x50\x01", 2)}},
        {civ::DataKind::BandStack, {std::string("\x05\x01", 2), std::string("\x05\x01\x00\x40\x07\x14\x00\x01\x02\x00", 10), std::string("\x05\x01\x00\x40", 4), std::string("\x0A\x01", 2), std::string("\x05", 1)}},
        {civ::DataKind::Number, {std::string("\x13", 1), std::string("\x1A", 1), std::string("\x01\x02", 2)}},
        {civ::DataKind::Bytes, {std::string("\x01\x02", 2)}},
    };
    std::string traffic;
    for (const civ::Command& command : civ::commands()) {
        const std::string head = std::string(1, static_cast<char>(command.code)) +
                                 (command.sub >= 0 ? std::string(1, static_cast<char>(command.sub)) : "");
        traffic += frame(0x94, 0xE0, head);  // a read, or a command without data
        std::vector<std::string> samples = values.at(command.kind);
        for (const civ::Choice& choice : command.choices) samples.push_back(std::string(1, static_cast<char>(choice.value)));
        for (const std::string& value : samples) {
            traffic += frame(0xE0, 0x94, head + value);  // answers, asked for or not
            traffic += frame(0x94, 0xE0, head + value);  // sets
        }
    }
    const std::string faults[] = {
        std::string("\xFE\x94\xE0\x03\xFD", 5),                      // one preamble
        std::string("\xFE\xFE\x94\xE0\x99\x01\xFD", 7),              // not in the table
        std::string("\xFE\xFE\x94\xE0\x14\xFD", 6),                  // no sub-command
        std::string("\xFE\xFE\x94\xE0\x05\x00\x40\xFC\xFC\xFC", 10), // a collision
        std::string("\xFE\xFE\x94\xE0\x03\xFE\xFE\x94\xE0\x04\xFD", 11), // cut off by the next preamble
        std::string("\x12\x34\xFC\x56", 4),                          // noise
        std::string("\xFE\xFE\x94\xFD", 4),                          // a frame cut off
        std::string(40, '\xFE') + std::string("\x94\xE0\x03\xFD", 4), // a wake-up run
        std::string("\xFC\xFC\xFC", 3),                              // a jam
        std::string("\xFE\xFE\x94\xE0\x03\xFD\xFC\xFC\xFC\xFC\xFC", 11),   // garbled, then a long jam
        std::string("\xFE\xFE\xE0\x94\xFB\xFD", 6),                  // OK that nobody asked for
        std::string("\xFE\xFE\x94\xE0\x1C\x00\x01\xFD", 8),          // PTT on
        std::string("\xFE\xFE\xE0\x94\x1C\x00\x01\xFD", 8),          // and its answer
        std::string("\xFE\xFE\x94\xE0\x03", 5),                      // cut off by the end
    };
    for (const std::string& fault : faults) traffic += fault;
    // The filter width in the mode the radio was last seen in: each mode, then an index.
    for (const char mode : {'\x00', '\x02', '\x03', '\x05', '\x17'}) {
        traffic += frame(0x00, 0x94, std::string("\x01", 1) + mode);
        traffic += frame(0xE0, 0x94, std::string("\x1A\x03\x12", 3));
        traffic += frame(0xE0, 0x94, std::string("\x1A\x03\x45", 3));
    }
    traffic += frame(0xE0, 0x94, std::string("\x26\x00\x03\x00\x01", 5));  // selected VFO mode CW
    traffic += frame(0xE0, 0x94, std::string("\x1A\x03\x30", 3));
    // The unselected VFO's mode is not the radio's; a mode read or set is.
    for (const std::string& said : {std::string("\x26\x01\x02\x00\x01", 5), std::string("\x04\x02\x01", 3)}) {
        traffic += frame(0xE0, 0x94, said);
        traffic += frame(0xE0, 0x94, std::string("\x1A\x03\x30", 3));
    }
    traffic += frame(0x94, 0xE0, std::string("\x06\x00\x01", 3));
    traffic += frame(0xE0, 0x94, std::string("\x1A\x03\x30", 3));
    // The models' own readings: frequencies of another length or outside what the radio tunes,
    // 07 on radios with two receivers, data modes, and an address no model has.
    for (const std::string& body : {std::string("\x25\x00\x00\x00\x40\x07\x14\x00", 8), std::string("\x03\x00\x00\x10\x45\x01", 6),
                                    std::string("\x07\xB0", 2), std::string("\x07\xD2\x01", 3), std::string("\x07\xD1", 2),
                                    std::string("\x26\x00\x01\x02\x01", 5), std::string("\x1A\x06\x03\x01", 4),
                                    std::string("\x03\x00\x00\x00\x68\x03\x01", 7)}) {
        for (const std::uint8_t radio : {0x94, 0xA2, 0xA4, 0x98, 0x86, 0xAC, 0x33}) {
            traffic += frame(0xE0, radio, body);
            traffic += frame(radio, 0xE0, body);
        }
    }
    // The kinds read part by part: every length up to the kind's largest, each byte one that a
    // part names or not (00, a mode, D1 to D3, FIL1 to FIL3, 04, 17, 22), on every model (one data
    // mode, three, or not known) and at an address no model has.
    const std::string telling("\x00\x01\x02\x03\x04\x17\x22", 7);
    for (const civ::Command& command : civ::commands()) {
        const civ::ValueKind& kind = civ::valueKind(command.kind);
        if (kind.form != civ::ValueForm::Parts) continue;
        std::vector<std::string> bodies{std::string(1, static_cast<char>(command.code)) +
                                        (command.sub >= 0 ? std::string(1, static_cast<char>(command.sub)) : "")};
        for (std::size_t length = 1, from = 0; length <= kind.maxSize; ++length) {
            const std::size_t to = bodies.size();
            for (std::size_t i = from; i < to; ++i) {
                for (const char byte : telling) bodies.push_back(bodies[i] + byte);
            }
            from = to;
        }
        for (const civ::Model& model : civ::models()) {
            for (std::size_t i = 1; i < bodies.size(); ++i) traffic += frame(0xE0, model.address, bodies[i]);
        }
        for (std::size_t i = 1; i < bodies.size(); ++i) traffic += frame(0xE0, 0x33, bodies[i]);
    }
    // Every sub-command of 07's table, alone and as an answer, on one receiver, main and sub,
    // A and B bands, and at an address no model has.
    for (const civ::VfoCommand& row : civ::vfoCommands()) {
        for (const std::uint8_t radio : {0x94, 0xA2, 0x86, 0x33}) {
            for (const std::string& answer : {std::string(), std::string(1, '\x00'), std::string(1, '\x01')}) {
                const std::string body = std::string("\x07", 1) + static_cast<char>(row.sub) + answer;
                traffic += frame(0xE0, radio, body);
                traffic += frame(radio, 0xE0, body);
            }
        }
    }
    // Levels and meters on each model's scale, from its readings' table: every level, so that
    // every point, every stretch between two and every reading past the last is read by both;
    // the same commands on a radio whose guide gives no scale and at an address no model has.
    auto levels = [&](std::uint8_t radio, std::uint8_t code, std::uint8_t sub) {
        const std::string head{char(code), char(sub)};
        for (unsigned level = 0; level < 256; ++level) traffic += frame(0xE0, radio, head + civ::encodeNumber(level, 2));
        traffic += frame(radio, 0xE0, head);
        traffic += frame(radio, 0xE0, head + civ::encodeNumber(128, 2));
    };
    for (const civ::Model& model : civ::models()) {
        for (const civ::Reading& reading : civ::readingsOf(model)) {
            for (const std::uint8_t radio : {model.address, std::uint8_t(0xA2), std::uint8_t(0x33)}) {
                levels(radio, reading.code, reading.sub);
            }
        }
    }
    // The models' own sub-commands and settings, on them and on a radio and an address without them.
    for (const civ::ModelCommand& row : civ::modelCommands()) {
        const std::uint8_t address = civ::findModelNamed(row.model)->address;
        const std::string head{char(row.command.code), char(row.command.sub)};
        for (const std::uint8_t radio : {address, std::uint8_t(0x94), std::uint8_t(0x33)}) {
            traffic += frame(radio, 0xE0, head);
            traffic += frame(0xE0, radio, head + std::string("\x01\x28", 2));
            traffic += frame(0xE0, radio, head + std::string("\x00", 1));
        }
    }
    for (const civ::SettingItem& row : civ::settingItems()) {
        const std::uint8_t address = civ::findModelNamed(row.model)->address;
        const std::string head = "\x1A\x05" + civ::encodeNumber(static_cast<unsigned>(std::stoul(row.item)), 2);
        for (const std::uint8_t radio : {address, std::uint8_t(0x94), std::uint8_t(0x33)}) {
            traffic += frame(radio, 0xE0, head);
            traffic += frame(0xE0, radio, head + "pool.ntp.org");
            traffic += frame(radio, 0xE0, head + std::string("\x00\x0A\xC3\xA9", 4));
        }
    }
    traffic += frame(0xE0, 0x94, std::string("\x19\x94", 2));  // a radio's frame to a controller, without data
    // CW text in UTF-8, and bytes that are not.
    traffic += frame(0x94, 0xE0, std::string("\x17") + "73 \xC3\xA9 \xE2\x82\xAC \xC2\x85 \xFF\xC3");
    return traffic;
}

class Wireshark : public ::testing::Test {
protected:
    void SetUp() override {
        if (!installed("tshark")) GTEST_SKIP() << "SKIPPED: tshark is not installed";
    }
};

// One source of truth: the dissector's tables are civ/'s, and what it makes of them is what
// the decoder makes, on every command of the table and every fault.
TEST_F(Wireshark, SaysWhatTheDecoderSaysFieldByFieldOnEveryCommand) {
    const std::string traffic = everyCommand();
    const std::string file = captureOf(traffic, "every-command.pcapng");
    const auto packets = tsharkPackets(file);
    const auto events = decoderEvents("--binary " + quoted(writeFile("every-command.bin", traffic)));
    const auto fromCapture = decoderEvents(quoted(file));  // the decoder reading the capture itself
    ASSERT_EQ(packets.size(), events.size());
    ASSERT_EQ(fromCapture.size(), events.size());
    std::size_t frames = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(disagreement(events[i], packets[i], false), "") << "packet " << i + 1;
        EXPECT_EQ(disagreement(fromCapture[i], packets[i]), "") << "packet " << i + 1 << ", the decoder on the capture";
        if (events[i].at("kind") == "frame") ++frames;
    }
    EXPECT_GT(frames, 2 * static_cast<std::size_t>(civ::commands().end() - civ::commands().begin()));
}

// One packet of an exchange: when it came (milliseconds into its case), its bytes, and
// whether it is an answer that nobody asked for.
struct Timed {
    int ms;
    std::string bytes;
    bool unasked = false;
};

struct TimedCase {
    const char* name;
    std::vector<Timed> packets;
};

// A controller waits a second for its answer, in Wireshark as in the decoder: a request and
// its answer 5 s later are a request and an answer nobody asked for in both, on a capture
// whose times the test chooses; each case on a time of its own, far from the others.
TEST_F(Wireshark, WaitsTheDecodersSecondForAnAnswer) {
    const std::string readFrequency("\xFE\xFE\x94\xE0\x03\xFD", 6);
    const std::string answer("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
    const std::string setFrequency("\xFE\xFE\x94\xE0\x05\x00\x40\x07\x14\x00\xFD", 11);
    const std::string ok("\xFE\xFE\xE0\x94\xFB\xFD", 6);
    const std::string readMode("\xFE\xFE\x94\xE0\x04\xFD", 6);
    const std::vector<TimedCase> cases = {
        {"an answer 5 s after its request", {{0, readFrequency}, {5000, answer, true}}},
        {"an answer just within the second", {{0, readFrequency}, {999, answer}}},
        {"an answer on the second", {{0, readFrequency}, {1000, answer, true}}},
        {"OK after the second", {{0, setFrequency}, {1500, ok, true}}},
        {"an answer within its second, the next packet after the second",
         {{0, readFrequency}, {990, answer}, {1010, readMode}}},
        {"two controllers, one answered late",
         {{0, readFrequency}, {800, std::string("\xFE\xFE\x94\xE2\x03\xFD", 6)}, {1200, answer, true},
          {1300, std::string("\xFE\xFE\xE2\x94\x03\x00\x40\x07\x14\x00\xFD", 11)}}},
        {"a jam and noise while the second ends",
         {{0, readFrequency}, {500, "\xFC\xFC\xFC"}, {1500, "\x12\x34"}, {1600, answer, true}}},
    };
    std::vector<StampedPacket> packets;
    std::vector<std::pair<const TimedCase*, const Timed*>> of;  // each packet's case
    std::uint64_t start = 1'700'000'000'000'000'000;
    for (const TimedCase& c : cases) {
        for (const Timed& packet : c.packets) {
            packets.push_back({start + static_cast<std::uint64_t>(packet.ms) * 1'000'000, packet.bytes});
            of.emplace_back(&c, &packet);
        }
        start += 100'000'000'000;
    }
    const std::string file = writeFile("timed-exchanges.pcapng", captureFile(packets));
    const auto dissected = tsharkPackets(file);
    const auto decoded = decoderEvents(quoted(file));
    ASSERT_EQ(dissected.size(), packets.size());
    ASSERT_EQ(decoded.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::string where = std::string(of[i].first->name) + ", at " + std::to_string(of[i].second->ms) + " ms";
        EXPECT_EQ(disagreement(decoded[i], dissected[i]), "") << where;
        EXPECT_EQ(valueOr(dissected[i], "civ.warning").find("answer nobody asked for") != std::string::npos,
                  of[i].second->unasked) << where << ": " << valueOr(dissected[i], "civ.warning");
    }
    // Wireshark's later passes (the GUI's, tshark -2) keep what the first pass found.
    EXPECT_EQ(tsharkPackets(file, " -2"), dissected);
}

// Wireshark's own times for every resolution: base 10 and base 2, seconds to 10^-10 s and 2^-30 s
// (as fine as Wireshark's arithmetic is exact), read by the decoder's reader to the nanosecond.
TEST_F(Wireshark, ReadsTheTimesWiresharkReadsAtEveryResolution) {
    for (const std::uint8_t resolution : {0x00, 0x03, 0x06, 0x09, 0x0A, 0x80, 0x8A, 0x94, 0x9E}) {
        const std::uint64_t units = resolution & 0x80 ? 1ull << (resolution & 0x7F)
                                                      : static_cast<std::uint64_t>(std::pow(10, resolution));
        std::vector<StampedPacket> packets;
        for (const std::uint64_t part : {std::uint64_t{0}, std::uint64_t{1}, units / 3, units - 1}) {
            packets.push_back({1'600'000'000 * units + part, std::string("\xFE\xFE\x94\xE0\x03\xFD", 6)});
        }
        const std::string file = writeFile("resolution.pcapng", captureFile(packets, resolution));
        const ShellRun run = shell(tsharkCommand(file) + " -T fields -e frame.time_epoch");
        std::vector<std::string> shown;
        for (const std::string& line : lines(run.output)) {
            if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
            const std::size_t point = line.find('.');
            const std::string fraction = point == std::string::npos ? "" : line.substr(point + 1);
            shown.push_back(line.substr(0, point) + "." + (fraction + "000000000").substr(0, 9));
        }
        const CaptureContents read = readCapture(file);
        EXPECT_EQ(read.error, "") << "if_tsresol " << int(resolution);
        std::vector<std::string> ours;
        for (const CapturePacket& packet : read.packets) {
            char text[32];
            std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(packet.nanoseconds / 1'000'000'000),
                          static_cast<unsigned long long>(packet.nanoseconds % 1'000'000'000));
            ours.push_back(text);
        }
        EXPECT_EQ(ours, shown) << "if_tsresol " << int(resolution) << "\n" << run.output;
    }
}

struct Filter {
    std::string expression;
    std::vector<int> packets;  // the packet numbers it selects
};

// The numbers of the packets a display filter selects (with options, such as -2).
std::vector<int> selectedBy(const std::string& file, const std::string& expression, const std::string& options = "") {
    const ShellRun run = shell(tsharkCommand(file) + options + " -Y " + quoted(expression) + " -T fields -e frame.number");
    std::vector<int> selected;
    for (const std::string& line : lines(run.output)) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) selected.push_back(std::stoi(line));
    }
    return selected;
}

TEST_F(Wireshark, DisplayFiltersSelectWhatTheyName) {
    const std::string traffic =
        std::string("\xFE\xFE\x94\xE0\x03\xFD", 6) +                           // 1 read frequency
        std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11) +      // 2 14.074 MHz
        std::string("\xFE\xFE\x94\xE0\x05\x00\x50\x07\x14\x00\xFC\xFC\xFC", 13) +  // 3 cut off, 4 jam
        std::string("\xFE\xFE\x94\xE0\x06\x01\x02\xFD", 8) +                   // 5 USB FIL2
        std::string("\xFE\xFE\xE0\x94\xFB\xFD", 6) +                           // 6 OK, the answer to 5
        std::string("\xFE\xFE\x94\xE0\x1C\x00\x01\xFD", 8) +                   // 7 PTT on
        std::string("\x11\x22", 2) +                                           // 8 noise
        std::string("\xFE\xFE\x00\x94\x00\x00\x40\x07\x14\x00\xFD", 11) +      // 9 14.074 MHz
        std::string("\xFE\xFE\x94\xE0\x14\x0A\xFD", 7);                        // 10 read RF power
    const std::string file = captureOf(traffic, "filters.pcapng");
    const std::vector<Filter> filters = {
        {"civ.command == 0x03", {1, 2}},
        {"civ.frequency == 14074000", {2, 9}},
        {"civ.warning", {3}},
        {"civ.warning contains \"collision\"", {3}},
        {"civ.jam", {4}},
        {"civ.noise", {8}},
        {"civ.mode == \"USB\" && civ.filter == 2", {5}},
        {"civ.reply == \"OK\"", {6}},
        {"civ.ptt == 1", {7}},
        {"civ.from == 0x94", {2, 6, 9}},
        {"civ.to == 0x00", {9}},
        {"civ.command == 0x14 && civ.subcommand == 0x0a", {10}},
        {"civ.meaning contains \"set \"", {3, 5, 7}},
        {"civ.role == \"cut off\"", {3}},
        {"civ.role == \"request\"", {1, 5, 7, 10}},
        {"civ.role == \"answer\"", {2, 6}},
        {"civ.role == \"broadcast\"", {9}},
        {"civ.length == 11", {2, 9}},  // the bus's bytes, not the export header's
        {"civ.preamble && civ.end == 0xfd", {1, 2, 5, 6, 7, 9, 10}},
        {"civ", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Filter& filter : filters) EXPECT_EQ(selectedBy(file, filter.expression), filter.packets) << filter.expression;
    // The warning is expert info too, for Wireshark's Expert Information view.
    const ShellRun experts = shell(tsharkCommand(file) + " -q -z expert,warn");
    EXPECT_NE(experts.output.find("cut off by a collision"), std::string::npos) << experts.output;
}

// One packet of a linked exchange: when it came, its bytes, and what Wireshark says of it.
struct Linked {
    double ms;
    std::string bytes;
    std::string role;
    int requestIn = 0;   // 0: none
    int responseIn = 0;  // 0: none
    double answerMs = -1;
};

// As Wireshark links the requests and answers of protocols it knows: [Response in] on the
// request, [Request in] and the time on its answer, NG pointing to the request it refused,
// a request left unanswered linked to nothing; each filterable, on a capture whose times the
// test chooses.
TEST_F(Wireshark, LinksRequestsAndAnswers) {
    const std::string readVfo("\xFE\xFE\x94\xE0\x25\x00\xFD", 7);
    const std::vector<Linked> exchange = {
        {0, readVfo, "request", 0, 2},
        {8.8, std::string("\xFE\xFE\xE0\x94\x25\x00\x00\x00\x25\x14\x00\xFD", 12), "answer", 1, 0, 8.8},
        {100, std::string("\xFE\xFE\x94\xE0\x25\x00\x00\x00\x30\x14\x01\xFD", 12), "request", 0, 4},
        {112.5, std::string("\xFE\xFE\xE0\x94\xFA\xFD", 6), "answer", 3, 0, 12.5},
        {200, std::string("\xFE\xFE\x94\xE0\x03\xFD", 6), "request", 0, 6},
        {230, std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11), "answer", 5, 0, 30},
        {300, std::string("\xFE\xFE\x00\x94\x00\x00\x40\x07\x14\x00\xFD", 11), "broadcast"},
        {400, std::string("\xFE\xFE\x94\xE2\x04\xFD", 6), "request"},  // never answered
        {2000, std::string("\xFE\xFE\xE2\x94\x04\x01\x01\xFD", 8), "unasked"},  // after the second
    };
    std::vector<StampedPacket> packets;
    for (const Linked& packet : exchange) {
        packets.push_back({1'700'000'000'000'000'000 + static_cast<std::uint64_t>(packet.ms * 1e6), packet.bytes});
    }
    const std::string file = writeFile("linked.pcapng", captureFile(packets));
    // Two passes, as the GUI makes them: a request learns of its answer on the second.
    const ShellRun run = shell(tsharkCommand(file) + " -2 -T fields -E separator=/t -e civ.role -e civ.request_in"
                               " -e civ.response_in -e civ.answer_time");
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines(run.output)) {
        if (line.find("Running as user") == std::string::npos && !line.empty()) rows.push_back(split(line, '\t'));
    }
    ASSERT_EQ(rows.size(), exchange.size()) << run.output;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Linked& expected = exchange[i];
        ASSERT_EQ(rows[i].size(), 4u) << run.output;
        EXPECT_EQ(rows[i][0], expected.role) << "packet " << i + 1;
        EXPECT_EQ(rows[i][1], expected.requestIn ? std::to_string(expected.requestIn) : "") << "packet " << i + 1;
        EXPECT_EQ(rows[i][2], expected.responseIn ? std::to_string(expected.responseIn) : "") << "packet " << i + 1;
        if (expected.answerMs < 0) {
            EXPECT_EQ(rows[i][3], "") << "packet " << i + 1;
        } else {
            EXPECT_NEAR(std::stod(rows[i][3]) * 1000, expected.answerMs, 0.001) << "packet " << i + 1;
        }
    }
    const std::vector<Filter> filters = {
        {"civ.answer_time > 0.02", {6}},
        {"civ.answer_time < 0.01", {2}},
        {"civ.request_in == 3", {4}},
        {"civ.response_in", {1, 3, 5}},
        {"civ.role == \"request\" && !civ.response_in", {8}},
        {"civ.expert.unanswered", {8}},  // its second ended at packet 9
    };
    for (const Filter& filter : filters) EXPECT_EQ(selectedBy(file, filter.expression, " -2"), filter.packets) << filter.expression;

    const ShellRun tree = shell(tsharkCommand(file) + " -2 -V");
    for (const char* line : {"[Response in: 2]", "[Request in: 1]", "[Time: 8.8 ms]", "[Time: 12.5 ms]",
                             "NG: the radio refused set selected VFO frequency 114.300.000 MHz (frame 3)",
                             "no answer within 1 s"}) {
        EXPECT_NE(tree.output.find(line), std::string::npos) << line << "\n" << tree.output;
    }
}

// Each reason of a warning has an expert item of its own, filterable and grouped as such in
// Wireshark's Expert Information; the warnings follow the meaning in the Info column.
TEST_F(Wireshark, GroupsExpertInfoByReason) {
    const std::string traffic =
        std::string("\xFE\x94\xE0\x03\xFD", 5) +                          // 1 one preamble
        std::string("\xFE\xFE\x94\xE0\x05\x00\x40\xFC\xFC\xFC", 10) +     // 2 cut off, 3 jam
        std::string("\x12\x34", 2) +                                      // 4 noise
        std::string("\xFE\xFE\x94\xE0\x14\x01\x01\xFD", 8) +              // 5 length
        std::string("\xFE\xFE\x94\xE0\x14\x01\x0A\x00\xFD", 9) +          // 6 not BCD
        std::string("\xFE\xFE\x94\xE0\x14\x01\x03\x00\xFD", 9) +          // 7 above 255
        std::string("\xFE\xFE\x94\xE0\x05\xFD", 6) +                      // 8 without its data
        std::string("\xFE\xFE\x94\xE0\x02\x00\x00\xFD", 8) +              // 9 band edges without 2D
        std::string("\xFE\xFE\xE0\x94\xFA\xFD", 6) +                      // 10 NG to 9
        std::string("\xFE\xFE\xE0\x94\xFB\xFD", 6) +                      // 11 OK nobody asked for
        std::string("\xFE\xFE\x94\xE0\x03\xFD\xFC\xFC\xFC", 9);           // 12 garbled, 13 jam
    const std::string file = captureOf(traffic, "experts.pcapng");
    const std::vector<Filter> experts = {
        {"civ.expert.one_preamble", {1}}, {"civ.expert.cut_off", {2}}, {"civ.expert.jam", {3, 13}},
        {"civ.expert.noise", {4}},        {"civ.expert.length", {5}},  {"civ.expert.bcd", {6}},
        {"civ.expert.range", {7}},        {"civ.expert.missing", {8}}, {"civ.expert.value", {9}},
        {"civ.expert.ng", {10}},          {"civ.expert.unasked", {11}}, {"civ.expert.garbled", {12}},
    };
    for (const Filter& filter : experts) EXPECT_EQ(selectedBy(file, filter.expression), filter.packets) << filter.expression;

    const ShellRun info = shell(tsharkCommand(file) + " -T fields -e _ws.col.Info");
    EXPECT_NE(info.output.find("set AF level [01]  ! 1 data byte does not fit AF level (2)\n"), std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("read operating frequency  ! one FE preamble\n"), std::string::npos) << info.output;
    const ShellRun summary = shell(tsharkCommand(file) + " -q -z expert");
    EXPECT_EQ(summary.output.find("CI-V warning"), std::string::npos) << summary.output;
    EXPECT_NE(summary.output.find("NG: the radio refused set band edges [00 00] (frame 9)"), std::string::npos)
        << summary.output;
}

// One packet's fields in Wireshark's tree: its label, and where its bytes are among the bus's.
struct TreeField {
    int packet;
    std::string field;
    std::string label;
    int offset;  // from the first preamble byte
    int size;
};

// An attribute of a PDML field element: name="..." in <field name="..." .../>.
std::string attribute(const std::string& element, const std::string& name) {
    const std::size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 3;
    return element.substr(start, element.find('"', start) - start);
}

// Names beside numbers, the frequency in MHz, the preamble and the end in the tree, and each
// field over its own bytes only, as Wireshark highlights them.
TEST_F(Wireshark, ShowsEachFieldNamedOverItsOwnBytes) {
    const std::string traffic =
        std::string("\xFE\xFE\x94\xE0\x26\x00\x01\x00\x01\xFD", 10) +        // 1 set selected VFO mode
        std::string("\xFE\xFE\xE0\x94\x25\x00\x00\x00\x25\x14\x00\xFD", 12) + // 2 selected VFO frequency
        std::string("\xFE\xFE\xE0\x94\x15\x02\x01\x20\xFD", 9) +              // 3 S-meter
        std::string("\xFE\xFE\xE0\x94\x1A\x06\x01\x02\xFD", 9) +              // 4 DATA mode D1 FIL2
        std::string("\xFE\xFE\xE0\x94\x1A\x05\x00\x71\x01\xFD", 10) +         // 5 setting 0071
        std::string("\xFE\xFE\x00\x94\x01\x03\xFD", 7) +                      // 6 transceive mode CW
        std::string("\xFE\xFE\xE0\x94\x1A\x03\x12\xFD", 8) +                  // 7 filter width in CW
        std::string("\xFE\xFE\x94\xE0\x1C\x00\x01\xFD", 8);                   // 8 set PTT on
    const std::vector<TreeField> expected = {
        {1, "civ.preamble", "Preamble: fefe", 0, 2},
        {1, "civ.to", "To: 0x94 (IC-7300)", 2, 1},
        {1, "civ.from", "From: 0xe0 (controller)", 3, 1},
        {1, "civ.command", "Command: 0x26 (selected or unselected VFO mode)", 4, 1},
        {1, "civ.subcommand", "Sub-command: 0x00 (selected VFO mode)", 5, 1},
        {1, "civ.data", "Data: 010001", 6, 3},
        {1, "civ.mode", "Mode: USB", 6, 1},
        {1, "civ.filter", "Filter: 1", 8, 1},
        {1, "civ.end", "End of message: 0xfd", 9, 1},
        {1, "civ.meaning", "Meaning: set selected VFO mode USB data off FIL1", 0, 0},
        {1, "civ.length", "Length on the bus (bytes): 10", 0, 0},
        {2, "civ.command", "Command: 0x25 (selected or unselected VFO frequency)", 4, 1},
        {2, "civ.frequency", "Frequency: 14.250.000 MHz (14250000 Hz)", 6, 5},
        {3, "civ.level", "Level: 120", 6, 2},
        {3, "civ.s_meter", "S-meter: S9", 6, 2},
        {4, "civ.data_mode", "DATA mode: D1", 6, 1},
        {4, "civ.filter", "Filter: 2", 7, 1},
        {5, "civ.setting", "Setting item: 0071", 6, 2},
        {5, "civ.setting_value", "Setting value: 01", 8, 1},
        {6, "civ.to", "To: 0x00 (broadcast)", 2, 1},
        {7, "civ.filter_width", "Filter width: 800 Hz", 6, 1},
        {8, "civ.ptt", "PTT: True", 6, 1},
    };
    const std::string file = captureOf(traffic, "tree.pcapng");
    const ShellRun run = shell(tsharkCommand(file) + " -T pdml");
    std::map<std::pair<int, std::string>, std::string> elements;  // by packet and field
    std::map<int, int> preambleAt;
    int packet = 0;
    for (const std::string& line : lines(run.output)) {
        if (line.find("<packet>") != std::string::npos) ++packet;
        const std::size_t at = line.find("<field name=\"civ.");
        if (at == std::string::npos) continue;
        const std::string element = line.substr(at);
        elements.emplace(std::make_pair(packet, attribute(element, "name")), element);
        if (attribute(element, "name") == "civ.preamble") preambleAt[packet] = std::stoi(attribute(element, "pos"));
    }
    for (const TreeField& field : expected) {
        const auto found = elements.find({field.packet, field.field});
        ASSERT_NE(found, elements.end()) << "packet " << field.packet << ": no " << field.field;
        const std::string& element = found->second;
        EXPECT_EQ(attribute(element, "showname"), field.label) << "packet " << field.packet;
        EXPECT_EQ(std::stoi(attribute(element, "size")), field.size) << field.label;
        if (field.size > 0) {
            EXPECT_EQ(std::stoi(attribute(element, "pos")) - preambleAt[field.packet], field.offset) << field.label;
        }
    }
    const auto info = tsharkPackets(file);
    ASSERT_EQ(info.size(), 8u);
    EXPECT_EQ(valueOr(info[0], "_ws.col.Info"), "set selected VFO mode USB data off FIL1");
    EXPECT_EQ(valueOr(info[7], "_ws.col.Info"), "set PTT on (transmit)");
}

// The nodes of tshark's Flow Graph (-z flow,any,...): the CI-V addresses at its head.
std::set<std::string> flowNodes(const std::string& flow) {
    std::set<std::string> nodes;
    for (const std::string& line : lines(flow)) {
        if (line.rfind("|Time", 0) == 0 || line.rfind("|         |", 0) == 0) {  // the nodes' heads
            for (std::string node : split(line, '|')) {
                node.erase(0, node.find_first_not_of(' '));
                node.erase(node.find_last_not_of(' ') + 1);
                if (node.rfind("::", 0) == 0) nodes.insert(node);
            }
        }
    }
    return nodes;
}

// Garbled bytes can look like any address: the tree names no radio model at an address until
// a whole frame shows it, in capture order, on one pass or two; the addresses table has no row
// for it and the Flow Graph no node.
TEST_F(Wireshark, NamesNoModelThatOnlyGarbledBytesShow) {
    const std::string traffic =
        std::string("\xFE\xFE\xE0\x80\x03\x00\x40\x07\x14\x00\xFD", 11) +   // 1 no IC-7410 here: garbled
        std::string("\xFC\xFC\xFC", 3) +                                     // 2 by a jam
        std::string("\xFE\xFE\xE0\xA2\x03\x00\x00\x10", 8) +                 // 3 cut off by the next preamble
        std::string("\xFE\xFE\x00\xA2\x00\x00\x00\x10\x44\x01\xFD", 11) +   // 4 the IC-9700 to everyone
        std::string("\xFE\xFE\xE0\x6A\xFB\xFD", 6) +                         // 5 an OK nobody asked for
        std::string("\xFE\xFE\x98\xE0\x03\xFD", 6);                          // 6 a request to the IC-7610
    const std::vector<std::vector<std::string>> want = {
        {"To: 0xe0 (controller)", "From: 0x80"}, {},
        {"To: 0xe0 (controller)", "From: 0xa2"},
        {"To: 0x00 (broadcast)", "From: 0xa2 (IC-9700)"},
        {"To: 0xe0 (controller)", "From: 0x6a"},
        {"To: 0x98 (IC-7610)", "From: 0xe0 (controller)"}};
    const std::string file = captureOf(traffic, "garbled-names.pcapng");
    for (const char* passes : {"", " -2"}) {
        const ShellRun run = shell(tsharkCommand(file) + passes + " -T pdml");
        std::vector<std::vector<std::string>> got;
        for (const std::string& line : lines(run.output)) {
            if (line.find("<packet>") != std::string::npos) got.emplace_back();
            for (const char* field : {"<field name=\"civ.to\"", "<field name=\"civ.from\""}) {
                const std::size_t at = line.find(field);
                if (at != std::string::npos && !got.empty()) got.back().push_back(attribute(line.substr(at), "showname"));
            }
        }
        EXPECT_EQ(got, want) << passes << "\n" << run.output;
    }
    // Nor has the Flow Graph a node for it, in either kind of address (see ShowsTheWholeBus).
    for (const char* kind : {"standard", "network"}) {
        const ShellRun flow = shell(tsharkCommand(file) + " -q -z flow,any," + kind);
        EXPECT_EQ(flowNodes(flow.output), (std::set<std::string>{"::e0", "::", "::a2", "::98"})) << flow.output;
    }
    const ShellRun table = shell(tsharkCommand(file) + " -q -z civ,addresses");
    EXPECT_NE(table.output.find("\nA2 IC-9700 "), std::string::npos) << table.output;
    EXPECT_NE(table.output.find("\n98 IC-7610 "), std::string::npos) << table.output;
    for (const char* none : {"\n80", "\n6A", "IC-7410", "IC-7800"}) {
        EXPECT_EQ(table.output.find(none), std::string::npos) << none << "\n" << table.output;
    }
}

// The whole bus at a glance: the Flow Graph has the CI-V addresses as its nodes and every
// frame as an arrow between them; the tables of addresses and conversations count them.
TEST_F(Wireshark, ShowsTheWholeBus) {
    const std::string traffic =
        std::string("\xFE\xFE\x94\xE0\x03\xFD", 6) +                        // 1 E0 asks
        std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11) +   // 2 94 answers
        std::string("\xFE\xFE\x00\x94\x00\x00\x50\x07\x14\x00\xFD", 11) +   // 3 94 to everyone
        std::string("\xFE\xFE\x94\xE2\x05\x00\x50\x07\x14\x00\xFD", 11) +   // 4 E2 sets
        std::string("\xFE\xFE\xE2\x94\xFA\xFD", 6);                        // 5 94 refuses
    const std::string file = captureOf(traffic, "bus.pcapng");
    // tshark's two kinds of address, as the GUI's Flow Graph has them: the same nodes.
    for (const char* kind : {"standard", "network"}) {
        const ShellRun flow = shell(tsharkCommand(file) + " -q -z flow,any," + kind);
        std::vector<std::string> arrows, comments;
        const std::set<std::string> nodes = flowNodes(flow.output);
        for (const std::string& line : lines(flow.output)) {
            if (line.find("--") != std::string::npos) arrows.push_back(line);
            const std::size_t comment = line.find("|CI-V: ");
            if (comment != std::string::npos) comments.push_back(line.substr(comment + 7));
        }
        EXPECT_EQ(nodes, (std::set<std::string>{"::e0", "::94", "::", "::e2"})) << flow.output;
        EXPECT_EQ(comments, (std::vector<std::string>{"read operating frequency", "operating frequency 14.074.000 MHz",
                                                      "transceive frequency 14.075.000 MHz",
                                                      "set operating frequency 14.075.000 MHz", "NG"}))
            << flow.output;
        ASSERT_EQ(arrows.size(), 5u) << flow.output;
        EXPECT_NE(arrows[0].find("->"), std::string::npos);  // E0 to 94, the first two nodes
        EXPECT_NE(arrows[1].find("<-"), std::string::npos);
    }

    const ShellRun tables = shell(tsharkCommand(file) + " -q -z civ,addresses -z civ,conversations");
    for (const char* row : {"00 broadcast                  0        1        0        0      0",
                            "94 IC-7300                    3        2        0        2      1",
                            "E0 controller                 1        1        1        0      0",
                            "E2 controller                 1        1        1        0      0",
                            "00 broadcast       94 IC-7300               0       1        0          -          -",
                            "94 IC-7300         E2 controller            1       1        1"}) {
        EXPECT_NE(tables.output.find(row), std::string::npos) << row << "\n" << tables.output;
    }
}

// The CI-V profile's colouring rules, as the package installs them and a Windows user copies
// them: jams red, NG orange, warnings yellow, then requests, answers and broadcasts.
TEST_F(Wireshark, ColoursJamsNgAndWarnings) {
    const std::string config = temporaryPath("config");
    ASSERT_EQ(shell("rm -rf " + config + " && mkdir -p " + config + "/.config/wireshark/profiles && cp -r " +
                    quoted(VESTREL_WIRESHARK_PROFILE) + " " + config + "/.config/wireshark/profiles/CI-V").status, 0);
    const std::string traffic =
        std::string("\xFE\xFE\x94\xE0\x05\x00\x40\x07\x14\x00\xFD", 11) +  // 1 request
        std::string("\xFE\xFE\xE0\x94\xFA\xFD", 6) +                       // 2 NG
        std::string("\xFE\xFE\x94\xE0\x03\xFD", 6) +                       // 3 request
        std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11) +  // 4 answer
        std::string("\x12\x34", 2) +                                       // 5 noise
        std::string("\xFE\x94\xE0\x03\xFD", 5) +                           // 6 one preamble, garbled by
        std::string("\xFC\xFC\xFC", 3) +                                   // 7 a jam
        std::string("\xFE\xFE\x00\x94\x00\x00\x40\x07\x14\x00\xFD", 11);   // 8 broadcast
    const std::string file = captureOf(traffic, "colours.pcapng");
    TsharkOptions user;
    user.home = config;
    const ShellRun run = shell(tshark(user) + "-C CI-V --color -r " + quoted(file) +
                               " -T fields -e frame.coloring_rule.name 2>&1");
    shell("rm -rf " + config);
    std::vector<std::string> rules;
    for (const std::string& line : lines(run.output)) {
        if (line.rfind("CI-V", 0) == 0) rules.push_back(line);
    }
    EXPECT_EQ(rules, (std::vector<std::string>{"CI-V request", "CI-V NG", "CI-V request", "CI-V answer", "CI-V warning",
                                               "CI-V warning", "CI-V jam", "CI-V broadcast"}))
        << run.output;
}

// Installed in a user's Lua plugin folder, the dissector is found and CI-V shown, with no
// option and no preference set: the packets name it themselves.
TEST_F(Wireshark, AnInstalledDissectorNeedsNoConfiguration) {
    if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: running tshark as nobody needs root";
    const std::string home = temporaryPath("home");
    const std::string plugins = home + "/.local/lib/wireshark/plugins";
    ASSERT_EQ(shell("mkdir -p " + plugins + " && cp " + quoted(dissector) + " " + plugins + "/ && chmod -R a+rX " + home).status, 0);
    const std::string file = captureOf(std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11), "installed.pcapng");
    chmod(file.c_str(), 0644);
    TsharkOptions user;
    user.home = home;
    user.dissector = false;  // only what the user's folder holds
    const ShellRun run = shell(tshark(user) + "-r " + file + " 2>&1");
    shell("rm -rf " + home);
    EXPECT_NE(run.output.find("CI-V"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("operating frequency 14.074.000 MHz"), std::string::npos) << run.output;
}

struct SecondCopy {
    const char* name;
    std::string older;  // what makes the copy in the plugin folder older, as a sed script
};
void PrintTo(const SecondCopy& copy, std::ostream* os) { *os << copy.name; }

class WiresharkSecondCopy : public Wireshark, public ::testing::WithParamInterface<SecondCopy> {};

// A civ.lua in the user's plugin folder and the build's loaded beside it with -X lua_script:,
// as a user tries a newer copy beside an installed one: the later copy says in one line which
// copy it keeps, and that one dissects as ever. An older copy, which does not name itself, is
// found in its plugin folder.
TEST_P(WiresharkSecondCopy, SaysInOneLineWhichCopyItKeeps) {
    const std::string home = temporaryPath("second-copy");
    const std::string plugins = home + "/.local/lib/wireshark/plugins";
    ASSERT_EQ(shell("rm -rf " + home + " && mkdir -p " + plugins + " && sed " + quoted(GetParam().older) + " " +
                    quoted(dissector) + " > " + plugins + "/civ.lua && chmod -R a+rX " + home).status, 0);
    const std::string file = captureOf(std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11), "second-copy.pcapng");
    TsharkOptions user;
    user.home = home;  // and the build's copy, loaded after the plugin folders
    const ShellRun run = shell(tshark(user) + "-r " + quoted(file) + " 2>&1");
    shell("rm -rf " + home);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> told;
    for (const std::string& line : lines(run.output)) {
        if (line.find("civ.lua") != std::string::npos || line.find("Lua") != std::string::npos) told.push_back(line);
    }
    EXPECT_EQ(told, std::vector<std::string>{"tshark: civ.lua: keeping " + plugins + "/civ.lua, loaded first; " +
                                             buildDissector() + " is not loaded"})
        << run.output;
    EXPECT_NE(run.output.find("operating frequency 14.074.000 MHz"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Copies, WiresharkSecondCopy,
                         ::testing::Values(SecondCopy{"NamingItself", ""},
                                           SecondCopy{"OlderNamingNothing", "/_G.vestrel_civ_lua = here/d"}),
                         [](const ::testing::TestParamInfo<SecondCopy>& info) { return std::string(info.param.name); });

// The fuzz corpus and random bytes, captured: tshark dissects every packet without a Lua error.
TEST_F(Wireshark, HostileBytesRaiseNoLuaError) {
    std::string traffic;
    DIR* corpus = opendir(VESTREL_FUZZ_CORPUS);
    ASSERT_NE(corpus, nullptr);
    while (const dirent* entry = readdir(corpus)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(std::string(VESTREL_FUZZ_CORPUS) + "/" + entry->d_name, std::ios::binary);
        traffic += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(corpus);
    std::mt19937 random(15);
    const char favourites[] = {'\xFE', '\xFD', '\xFC', '\xFB', '\xFA', '\x00', '\x94', '\xE0', '\x1C', '\x17'};
    for (int i = 0; i < 20000; ++i) {
        traffic += random() % 3 ? favourites[random() % sizeof favourites] : static_cast<char>(random());
    }
    const std::string file = captureOf(traffic, "hostile.pcapng");
    const ShellRun run = shell(tsharkCommand(file) + " -V");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.find("Lua Error"), std::string::npos)
        << run.output.substr(run.output.find("Lua Error") - std::min<std::size_t>(run.output.find("Lua Error"), 2000), 3000);
    EXPECT_EQ(run.output.find("Malformed"), std::string::npos);
    EXPECT_GT(readCapture(file).packets.size(), 1000u);
}

}  // namespace

namespace {

// tshark as an unprivileged user, who may name an extcap folder (root may not), finding
// vestrel-capture in a folder of the test's own.
class Extcap : public Wireshark {
protected:
    void SetUp() override {
        Wireshark::SetUp();
        if (IsSkipped()) return;
        if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: running tshark as nobody needs root";
        ASSERT_EQ(shell("mkdir -p " + folder + " && cp " + quoted(capturer) + " " + folder +
                        "/ && cp " + quoted(dissector) + " " + folder + "/ && chmod -R a+rwX " + folder)
                      .status,
                  0);
    }
    void TearDown() override { shell("rm -rf " + folder); }

    // tshark with these arguments, as nobody, after what comes before it on the line.
    std::string asNobody(const std::string& arguments, const std::string& before = "") {
        TsharkOptions user;
        user.home = folder;
        user.extcapFolder = folder;
        user.dissector = false;  // the tests name the copy in the folder where they want it
        return "cd " + folder + " && " + before + tshark(user) + arguments + " 2>&1";
    }

    const std::string folder = temporaryPath("extcap");
};

TEST_F(Extcap, AnswersWiresharksQuestions) {
    const ShellRun interfaces = shell(quoted(capturer) + " --extcap-interfaces --extcap-version=4.0");
    EXPECT_EQ(interfaces.status, 0);
    EXPECT_EQ(interfaces.output.rfind("extcap {version=", 0), 0u) << interfaces.output;
    EXPECT_NE(interfaces.output.find("interface {value=civ}{display=CI-V_bus}"), std::string::npos);
    const ShellRun dlts = shell(quoted(capturer) + " --extcap-dlts --extcap-interface civ");
    EXPECT_EQ(dlts.output, "dlt {number=252}{name=WIRESHARK_UPPER_PDU}{display=CI-V (exported PDU)}\n");
    const ShellRun config = shell(quoted(capturer) + " --extcap-config --extcap-interface civ");
    EXPECT_NE(config.output.find("arg {number=0}{call=--baud}"), std::string::npos) << config.output;
    EXPECT_NE(config.output.find("value {arg=0}{value=19200}{display=19200}{default=true}"), std::string::npos);
    EXPECT_NE(config.output.find("value {arg=0}{value=115200}"), std::string::npos);
    EXPECT_NE(config.output.find("arg {number=1}{call=--port}{display=Port}{type=string}"), std::string::npos);

    // Wireshark names a live capture's file after an interface's display text: none has a space.
    for (const std::string& line : lines(interfaces.output)) {
        if (line.rfind("interface ", 0) != 0) continue;
        EXPECT_EQ(line.find(' ', 10), std::string::npos) << line;
    }

    const ShellRun listed = shell(asNobody("-D"));
    EXPECT_NE(listed.output.find("civ (CI-V_bus)"), std::string::npos)
        << listed.output;
}

// Wireshark starts vestrel-capture itself, on a port of the simulated bus, and dissects what
// comes through the FIFO as it comes.
TEST_F(Extcap, CapturesTheSimulatedBusLive) {
    PseudoTerminal busTerminal;
    const std::string link = temporaryPath("extcap-bus");
    MonitorProcess::Options options;
    options.program = simulator;
    MonitorProcess bus({"--bus", "--session", "2", "--link", link}, busTerminal, options);
    ASSERT_TRUE(waitFor(link)) << bus.errors();
    char port[256] = {};
    ASSERT_GT(readlink(link.c_str(), port, sizeof port - 1), 0);
    chmod(port, 0666);  // a pseudo-terminal is its maker's; this one is for nobody

    const std::string file = folder + "/live.pcapng";
    const ShellRun run = shell(asNobody("-X lua_script:" + folder + "/civ.lua -i civ -o extcap.civ.port:" + std::string(port) +
                                            " -o extcap.civ.baud:19200 -c 6 -w " + file,
                                        "timeout 20 "));
    bus.signal(SIGTERM);
    bus.wait(5s);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    const CaptureContents capture = readCapture(file);
    EXPECT_EQ(capture.error, "");
    ASSERT_EQ(capture.packets.size(), 6u);
    const ShellRun dissected = shell(tsharkCommand(file));
    EXPECT_NE(dissected.output.find("::e0 → ::94"), std::string::npos) << dissected.output;
    EXPECT_NE(dissected.output.find("CI-V"), std::string::npos) << dissected.output;
}

}  // namespace
