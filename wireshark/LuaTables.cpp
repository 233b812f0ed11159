// Writes civ.lua from its template, with the tables that civ/ holds put in as Lua: the
// command table and its codes' names, the kinds of value (their sizes and how they read), 07's
// sub-commands, the models, the mode names, the addresses' names and the controller
// addresses; and the decoder's second that a request waits and the requests it keeps open.
// The dissector never keeps a second copy of them.

#include "Addresses.h"
#include "Codes.h"
#include "Commands.h"
#include "Decoder.h"
#include "Exchanges.h"
#include "Models.h"
#include "Readings.h"
#include "SettingItems.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

const char* formName(civ::ValueForm form) {
    switch (form) {
        case civ::ValueForm::Own: return "Own";
        case civ::ValueForm::Number: return "Number";
        case civ::ValueForm::Labels: return "Labels";
        case civ::ValueForm::Hex: return "Hex";
        case civ::ValueForm::Parts: return "Parts";
        case civ::ValueForm::Nothing: return "Nothing";
    }
    return "";
}

const char* partName(civ::Part part) {
    switch (part) {
        case civ::Part::End: return "End";
        case civ::Part::Mode: return "Mode";
        case civ::Part::DataOnOff: return "DataOnOff";
        case civ::Part::DataMode: return "DataMode";
        case civ::Part::Filter: return "Filter";
        case civ::Part::FilterOrNone: return "FilterOrNone";
    }
    return "";
}

// A kind's parts, one for each byte, up to the first End.
std::string partList(const civ::ValueKind& kind) {
    std::string lua = "{";
    for (std::size_t i = 0; i < civ::maxParts && kind.parts[i] != civ::Part::End; ++i) {
        lua += (i > 0 ? ", \"" : "\"") + std::string(partName(kind.parts[i])) + "\"";
    }
    return lua + "}";
}

// The decoded value a number goes to, by its key in civ.lua's.
const char* fieldName(civ::NumberField field) {
    switch (field) {
        case civ::NumberField::None: return "nil";
        case civ::NumberField::Level: return "\"level\"";
        case civ::NumberField::Number: return "\"number\"";
    }
    return "nil";
}

const char* bandsName(civ::Bands bands) {
    switch (bands) {
        case civ::Bands::None: return "None";
        case civ::Bands::MainSub: return "MainSub";
        case civ::Bands::AB: return "AB";
    }
    return "";
}

const char* emptyName(civ::EmptyForm empty) {
    switch (empty) {
        case civ::EmptyForm::Read: return "Read";
        case civ::EmptyForm::Command: return "Command";
        case civ::EmptyForm::Invalid: return "Invalid";
    }
    return "";
}

std::string quoted(const char* text) {
    std::string lua = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') lua += '\\';
        lua += *c;
    }
    return lua + '"';
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string quotedOrNil(const char* text) { return text ? quoted(text) : "nil"; }

std::string labelList(const civ::ChoiceList& labels) {
    std::string lua = "{";
    bool first = true;
    for (const civ::Choice& label : labels) {
        lua += (first ? "" : ", ") + std::string("{") + hex(label.value) + ", " + quoted(label.label) + "}";
        first = false;
    }
    return lua + "}";
}

// The kinds of value: the sizes each takes and how its bytes read, by the kind's name.
std::string kindsTable() {
    std::ostringstream lua;
    lua << "local kinds = {\n";
    for (const civ::ValueKind& kind : civ::valueKinds()) {
        lua << "    " << kind.name << " = {minSize = " << int(kind.minSize) << ", maxSize = " << int(kind.maxSize)
            << ", wanted = " << quotedOrNil(kind.wanted) << ", sizeWhat = " << quotedOrNil(kind.sizeWhat)
            << ", oversizeRead = " << (kind.oversizeRead ? "true" : "false") << ", form = \""
            << formName(kind.form) << "\", text = " << quotedOrNil(kind.text)
            << ", append = " << (kind.append ? "true" : "false") << ", zeroText = " << quotedOrNil(kind.zeroText)
            << ", bcdWhat = " << quotedOrNil(kind.bcdWhat) << ", most = " << kind.most
            << ", field = " << fieldName(kind.field) << ", scaled = " << (kind.scaled ? "true" : "false")
            << ", labels = " << labelList(kind.labels) << ", parts = " << partList(kind) << "},\n";
    }
    lua << "}\n";
    return lua.str();
}

// A command row as Lua.
std::string commandRow(const civ::Command& command) {
    std::ostringstream lua;
    lua << "{code = " << hex(command.code) << ", sub = "
        << (command.sub < 0 ? std::string("-1") : hex(static_cast<unsigned>(command.sub)))
        << ", name = " << quoted(command.name) << ", kind = \"" << civ::valueKind(command.kind).name
        << "\", empty = \"" << emptyName(command.empty) << "\", choices = " << labelList(command.choices) << "}";
    return lua.str();
}

// The number of a scale in the Lua table of scales (from 1).
int scaleNumber(const civ::Scale* scale) {
    int number = 1;
    for (const civ::Scale* each : civ::scales()) {
        if (each == scale) return number;
        ++number;
    }
    return 0;
}

std::string tables() {
    std::ostringstream lua;
    lua << "-- From civ/'s command table, written by the build: do not edit here.\n";
    lua << "local commands = {\n";
    for (const civ::Command& command : civ::commands()) lua << "    " << commandRow(command) << ",\n";
    lua << "}\n";
    lua << kindsTable();
    lua << "local vfoCommands = {\n";
    for (const civ::VfoCommand& row : civ::vfoCommands()) {
        lua << "    [" << hex(row.sub) << "] = {meaning = " << quoted(row.meaning)
            << ", exchanging = " << quotedOrNil(row.exchanging)
            << ", twoReceivers = " << (row.twoReceivers ? "true" : "false") << ", answers = "
            << (row.answers[0] ? "{[0] = " + quoted(row.answers[0]) + ", [1] = " + quoted(row.answers[1]) + "}" : "nil")
            << "},\n";
    }
    lua << "}\n";
    // By command, then sub-command (-1 for none).
    std::map<unsigned, std::string> modeCommands;
    for (const civ::CommandCode& said : civ::modeCommands()) {
        modeCommands[said.code] += "[" + (said.sub < 0 ? std::string("-1") : hex(static_cast<unsigned>(said.sub))) + "] = true, ";
    }
    lua << "local modeCommands = {";
    for (const auto& [code, subs] : modeCommands) lua << "[" << hex(code) << "] = {" << subs << "}, ";
    lua << "}\n";
    lua << "local dataModeNames = {";
    for (std::uint8_t byte = 0; byte < civ::dataModeCount; ++byte) {
        lua << "[" << int(byte) << "] = " << quoted(civ::dataModeName(byte)) << ", ";
    }
    lua << "}\n";
    lua << "local generalFrequencyBytes = " << int(civ::generalFrequencyBytes) << "  -- at an address no model has\n";
    lua << "local receiverNames = {";
    for (const civ::Bands bands : {civ::Bands::None, civ::Bands::MainSub, civ::Bands::AB}) {
        lua << bandsName(bands) << " = {" << quoted(civ::receiverName(bands, 0)) << ", "
            << quoted(civ::receiverName(bands, 1)) << "}, ";
    }
    lua << "}\n";
    lua << "local commandNames = {";
    for (unsigned code = 0; code < 256; ++code) {
        if (const char* name = civ::commandName(static_cast<std::uint8_t>(code))) {
            lua << "[" << hex(code) << "] = " << quoted(name) << ", ";
        }
    }
    lua << "}\n";
    const civ::AddressNames addressNames;
    lua << "local addressNames = {";
    for (unsigned address = 0; address < 256; ++address) {
        const std::string& name = addressNames.of(static_cast<std::uint8_t>(address));
        if (!name.empty()) lua << "[" << hex(address) << "] = " << quoted(name.c_str()) << ", ";
    }
    lua << "}\n";
    // The radio models, by address: what the decoder reads differently on each.
    lua << "local models = {\n";
    for (const civ::Model& model : civ::models()) {
        lua << "    [" << hex(model.address) << "] = {name = " << quoted(model.name)
            << ", frequencyBytes = " << int(model.frequencyBytes) << ", bands = \"" << bandsName(model.bands)
            << "\", exchangesBands = " << (model.exchangesBands ? "true" : "false")
            << ", dataModes = " << model.dataModes << ", ranges = {";
        bool first = true;
        for (const civ::FrequencyRange& range : model.ranges) {
            lua << (first ? "" : ", ") << "{" << range.lowHz << ", " << range.highHz << "}";
            first = false;
        }
        // Its levels and meters by command * 256 + sub-command: the number of their scale.
        lua << "}, readings = {";
        for (const civ::Reading& reading : civ::readingsOf(model)) {
            lua << "[" << hex(reading.code) << " * 256 + " << hex(reading.sub) << "] = " << scaleNumber(reading.scale) << ", ";
        }
        lua << "}, settings = {";
        for (const civ::SettingItem& row : civ::settingItems()) {
            if (std::string(row.model) != model.name) continue;
            lua << "[\"" << row.item << "\"] = {name = " << quoted(row.name) << ", text = " << (row.text ? "true" : "false") << "}, ";
        }
        lua << "}, commands = {";
        for (const civ::ModelCommand& row : civ::modelCommands()) {
            if (std::string(row.model) != model.name) continue;
            lua << "[" << hex(row.command.code) << " * 256 + " << hex(static_cast<unsigned>(row.command.sub))
                << "] = " << commandRow(row.command) << ", ";
        }
        lua << "}},\n";
    }
    lua << "}\n";
    lua << "local modeNames = {";
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (const auto mode = civ::modeOf(static_cast<std::uint8_t>(byte))) {
            lua << "[" << hex(byte) << "] = " << quoted(civ::modeName(*mode)) << ", ";
        }
    }
    lua << "}\n";
    // What civ/ computes from a reading, as tables: every level in words on every scale, and
    // the filter width of every index (one BCD byte) in every mode that has widths.
    lua << "local scales = {\n";
    for (const civ::Scale* scale : civ::scales()) {
        lua << "    {";
        for (unsigned level = 0; level < 256; ++level) {
            if (const auto text = civ::readingText(*scale, level)) lua << "[" << level << "] = " << quoted(text->c_str()) << ", ";
        }
        lua << "},\n";
    }
    lua << "}\n";
    lua << "local generalReadings = {[0x15 * 256 + 0x02] = " << scaleNumber(&civ::generalSMeter()) << "}  -- at an address no model has\n";
    lua << "local filterWidths = {\n";
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto mode = civ::modeOf(static_cast<std::uint8_t>(byte));
        if (!mode) continue;
        lua << "    [" << hex(byte) << "] = {";
        for (unsigned index = 0; index < 100; ++index) {
            if (const auto hertz = civ::filterWidthHz(*mode, index)) lua << "[" << index << "] = " << *hertz << ", ";
        }
        lua << "},\n";
    }
    lua << "}\n";
    lua << "local codes = {preamble = " << hex(civ::preamble) << ", endOfMessage = "
        << hex(civ::endOfMessage) << ", jammer = " << hex(civ::jammer) << ", ok = " << hex(civ::ok)
        << ", ng = " << hex(civ::ng) << ", everyone = " << hex(civ::everyone)
        << ", transceiveFrequency = " << hex(civ::command::transceiveFrequency)
        << ", transceiveMode = " << hex(civ::command::transceiveMode)
        << ", transmit = " << hex(civ::command::transmit) << "}\n";
    lua << "local function isControllerAddress(address) return address >= 0xE0 and address <= 0xEF end\n";
    lua << "local answerWait = " << Decoder::answerWait << "  -- seconds, as the decoder waits\n";
    lua << "local maxOpenRequests = " << civ::Exchanges::maxOpen << "  -- requests open at once\n";
    return lua.str();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: civ-lua-tables TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream source;
    source << in.rdbuf();
    if (!in) {
        std::cerr << "civ-lua-tables: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string text = source.str();
    const std::string marker = "--@TABLES@\n";
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        std::cerr << "civ-lua-tables: " << argv[1] << " has no " << marker;
        return 1;
    }
    text.replace(at, marker.size(), tables());
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "civ-lua-tables: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
