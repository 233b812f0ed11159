#include "Commands.h"

#include "Bcd.h"
#include "Codes.h"
#include "Readings.h"
#include "SettingItems.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace civ {

namespace {

const Choice scan[] = {{0x00, "scan stop"}, {0x01, "scan start"}};
const Choice split[] = {{0x00, "split off"}, {0x01, "split on"}, {0x10, "simplex"},
                        {0x11, "DUP-"},      {0x12, "DUP+"}};
const Choice speech[] = {{0x00, "speech: all"}, {0x01, "speech: frequency and S-meter"},
                         {0x02, "speech: mode"}};
const Choice preamp[] = {{0x00, "preamp off"}, {0x01, "P.AMP1"}, {0x02, "P.AMP2"}};
const Choice agc[] = {{0x01, "AGC fast"}, {0x02, "AGC mid"}, {0x03, "AGC slow"}};
const Choice breakIn[] = {{0x00, "break-in off"}, {0x01, "semi break-in"}, {0x02, "full break-in"}};
const Choice power[] = {{0x00, "power off"}, {0x01, "power on"}};
const Choice transmit[] = {{0x00, "PTT off (receive)"}, {0x01, "PTT on (transmit)"}};
const Choice tuner[] = {{0x00, "tuner off"}, {0x01, "tuner on"}, {0x02, "tune"}};
const Choice squelchByte[] = {{0x00, "squelch closed"}, {0x01, "squelch open"}};  // in one byte
const Choice squelchFunctions[] = {{0x00, "various squelch functions' status: squelch closed"},
                                   {0x01, "various squelch functions' status: squelch open"}};
const Choice toneAndRfSquelch[] = {{0x00, "tone squelch and RF squelch status: squelch closed"},
                                   {0x01, "tone squelch and RF squelch status: squelch open"}};

using K = DataKind;
using E = EmptyForm;

// Sorted by command code: the index below finds a command's first row.
const Command table[] = {
    {0x00, -1, "transceive frequency", K::Frequency, E::Invalid},
    {0x01, -1, "transceive mode", K::ModeFilter, E::Invalid},
    {0x02, -1, "band edges", K::BandEdges, E::Read},
    {0x03, -1, "operating frequency", K::Frequency, E::Read},
    {0x04, -1, "operating mode", K::ModeFilter, E::Read},
    {0x05, -1, "set operating frequency", K::Frequency, E::Invalid},
    {0x06, -1, "set operating mode", K::ModeFilter, E::Invalid},
    {0x07, -1, "VFO mode", K::Vfo, E::Command},
    {0x08, -1, "memory mode", K::Channel, E::Command},
    {0x09, -1, "memory write", K::None, E::Command},
    {0x0A, -1, "memory to VFO", K::None, E::Command},
    {0x0B, -1, "memory clear", K::None, E::Command},
    {0x0E, -1, "scan", K::Choice, E::Invalid, choices(scan)},
    {0x0F, -1, "split", K::Choice, E::Read, choices(split)},
    {0x11, -1, "attenuator", K::Attenuator, E::Read},
    {0x12, -1, "antenna", K::Bytes, E::Read},
    {0x13, -1, "speech", K::Choice, E::Invalid, choices(speech)},
    {0x14, 0x01, "AF level", K::Level, E::Read},
    {0x14, 0x02, "RF gain", K::Level, E::Read},
    {0x14, 0x03, "squelch level", K::Level, E::Read},
    {0x14, 0x06, "NR level", K::Level, E::Read},
    {0x14, 0x07, "twin PBT inner", K::Level, E::Read},
    {0x14, 0x08, "twin PBT outer", K::Level, E::Read},
    {0x14, 0x09, "CW pitch", K::Level, E::Read},
    {0x14, 0x0A, "RF power", K::Level, E::Read},
    {0x14, 0x0B, "mic gain", K::Level, E::Read},
    {0x14, 0x0C, "key speed", K::Level, E::Read},
    {0x14, 0x0D, "notch position", K::Level, E::Read},
    {0x14, 0x0E, "compressor level", K::Level, E::Read},
    {0x14, 0x0F, "break-in delay", K::Level, E::Read},
    {0x14, 0x12, "NB level", K::Level, E::Read},
    {0x14, 0x15, "monitor gain", K::Level, E::Read},
    {0x14, 0x16, "VOX gain", K::Level, E::Read},
    {0x14, 0x17, "anti-VOX gain", K::Level, E::Read},
    {0x15, 0x01, "squelch status", K::SquelchStatus, E::Read},
    {0x15, 0x02, "S-meter", K::SMeter, E::Read},
    {0x15, 0x11, "RF power meter", K::Level, E::Read},
    {0x15, 0x12, "SWR meter", K::Level, E::Read},
    {0x15, 0x13, "ALC meter", K::Level, E::Read},
    {0x15, 0x14, "COMP meter", K::Level, E::Read},
    {0x15, 0x15, "Vd meter", K::Level, E::Read},
    {0x15, 0x16, "Id meter", K::Level, E::Read},
    {0x16, 0x02, "preamp", K::Choice, E::Read, choices(preamp)},
    {0x16, 0x12, "AGC", K::Choice, E::Read, choices(agc)},
    {0x16, 0x22, "noise blanker", K::OnOff, E::Read},
    {0x16, 0x40, "noise reduction", K::OnOff, E::Read},
    {0x16, 0x41, "auto notch", K::OnOff, E::Read},
    {0x16, 0x42, "repeater tone", K::OnOff, E::Read},
    {0x16, 0x43, "tone squelch", K::OnOff, E::Read},
    {0x16, 0x44, "speech compressor", K::OnOff, E::Read},
    {0x16, 0x45, "monitor", K::OnOff, E::Read},
    {0x16, 0x46, "VOX", K::OnOff, E::Read},
    {0x16, 0x47, "break-in", K::Choice, E::Read, choices(breakIn)},
    {0x16, 0x48, "manual notch", K::OnOff, E::Read},
    {0x16, 0x50, "dial lock", K::OnOff, E::Read},
    {0x16, 0x59, "dual watch", K::OnOff, E::Read},
    {0x16, 0x5A, "satellite mode", K::OnOff, E::Read},
    {0x17, -1, "CW message", K::CwText, E::Invalid},
    {0x18, -1, "power", K::Choice, E::Invalid, choices(power)},
    {0x19, 0x00, "transceiver ID", K::TransceiverId, E::Read},
    {0x1A, 0x01, "band stacking register", K::BandStack, E::Read},
    {0x1A, 0x03, "filter width", K::FilterWidth, E::Read},
    {0x1A, 0x04, "AGC time constant", K::Number, E::Read},
    {0x1A, 0x05, "setting", K::Setting, E::Read},
    {0x1A, 0x06, "DATA mode", K::DataMode, E::Read},
    {0x1B, 0x00, "repeater tone frequency", K::Bytes, E::Read},
    {0x1B, 0x01, "TSQL tone frequency", K::Bytes, E::Read},
    {0x1C, 0x00, "PTT", K::Choice, E::Read, choices(transmit)},
    {0x1C, 0x01, "antenna tuner", K::Choice, E::Read, choices(tuner)},
    {0x1C, 0x02, "transmit frequency monitor", K::OnOff, E::Read},
    {0x1C, 0x03, "transmit frequency", K::Frequency, E::Read},
    {0x21, 0x00, "RIT frequency", K::Offset, E::Read},
    {0x21, 0x01, "RIT", K::OnOff, E::Read},
    {0x21, 0x02, "delta TX", K::OnOff, E::Read},
    {0x25, 0x00, "selected VFO frequency", K::Frequency, E::Read},
    {0x25, 0x01, "unselected VFO frequency", K::Frequency, E::Read},
    {0x26, 0x00, "selected VFO mode", K::ModeDataFilter, E::Read},
    {0x26, 0x01, "unselected VFO mode", K::ModeDataFilter, E::Read},
    {0x27, 0x00, "spectrum scope data", K::Bytes, E::Read},
    {0x27, 0x10, "spectrum scope", K::OnOff, E::Read},
    {0xFA, -1, "NG", K::None, E::Command},
    {0xFB, -1, "OK", K::None, E::Command},
};
constexpr std::size_t tableSize = sizeof table / sizeof table[0];

const char* const ic7100Table = "IC-7100 instruction manual, 20 Control command, command table p. 20-4";
const char* const id5100Table = "ID-5100 instruction manual, 13 Other functions, command table p. 13-17";
const char* const id51Table = "ID-51A instruction manual (advanced), 17 Other functions, command table p. 17-23";

// Commands that only some models' guides have, or read otherwise than the general table, by
// model name. Their data as the guide shows it where this decoder reads that kind, else the bytes.
const ModelCommand modelTable[] = {
    {"IC-7100", {0x15, 0x01, "squelch status", K::Choice, E::Read, choices(squelchByte)}, ic7100Table},
    {"ID-5100", {0x15, 0x01, "squelch status", K::Choice, E::Read, choices(squelchByte)}, id5100Table},
    {"ID-51", {0x15, 0x01, "squelch status", K::Choice, E::Read, choices(squelchByte)}, id51Table},
    {"IC-7100", {0x14, 0x18, "LCD contrast", K::Level, E::Read}, ic7100Table},
    {"IC-7100", {0x14, 0x19, "LCD backlight", K::Level, E::Read}, ic7100Table},
    {"IC-7100", {0x15, 0x05, "various squelch functions' status", K::Choice, E::Read, choices(squelchFunctions)},
     ic7100Table},
    {"ID-5100", {0x15, 0x05, "tone squelch and RF squelch status", K::Choice, E::Read, choices(toneAndRfSquelch)},
     id5100Table},
    {"ID-51", {0x15, 0x05, "tone squelch and RF squelch status", K::Choice, E::Read, choices(toneAndRfSquelch)},
     id51Table},
};

// The codes whose rows are told apart by a sub-command, as a whole.
const struct {
    std::uint8_t code;
    const char* name;
} groups[] = {
    {0x14, "levels"},
    {0x15, "meters and squelch status"},
    {0x16, "functions"},
    {0x19, "transceiver ID"},
    {0x1A, "band stacking, filter width, AGC time constant, settings and DATA mode"},
    {0x1B, "tone frequencies"},
    {0x1C, "PTT, antenna tuner and transmit frequency"},
    {0x21, "RIT and delta TX"},
    {0x25, "selected or unselected VFO frequency"},
    {0x26, "selected or unselected VFO mode"},
    {0x27, "spectrum scope"},
};

const Choice onOff[] = {{0x00, " off"}, {0x01, " on"}};
const Choice squelch[] = {{0x00, "squelch closed"}, {0x01, "squelch open"}};  // 00 00, 00 01

using R = ValueForm;
using F = NumberField;
using P = Part;

// In the order of DataKind.
constexpr ValueKind kinds[] = {
    {K::None, "None", 0, 0, "none", nullptr, false, R::Nothing},
    {K::Frequency, "Frequency", 4, 6, "4 to 6", nullptr, false, R::Own},
    {K::ModeFilter, "ModeFilter", 1, 2, "1 or 2", nullptr, false, R::Parts, nullptr, true, nullptr, nullptr, 0,
     F::None, false, {}, {P::Mode, P::Filter}},
    {K::ModeDataFilter, "ModeDataFilter", 1, 3, "1 to 3", nullptr, false, R::Parts, nullptr, true, nullptr, nullptr, 0,
     F::None, false, {}, {P::Mode, P::DataOnOff, P::Filter}},
    {K::BandEdges, "BandEdges", 1, 255, nullptr, nullptr, false, R::Own},
    {K::Level, "Level", 2, 2, "2", nullptr, false, R::Number, " {}", true, nullptr, "level", 255, F::Level, true},
    {K::SMeter, "SMeter", 2, 2, "2", nullptr, false, R::Number, " {}", true, nullptr, "level", 255, F::Level, true},
    {K::FilterWidth, "FilterWidth", 1, 1, "1", nullptr, false, R::Own},
    {K::Setting, "Setting", 2, 255, "2 for the item, then its value", nullptr, false, R::Own},
    {K::DataMode, "DataMode", 1, 2, "1 or 2", nullptr, false, R::Parts, nullptr, true, nullptr, nullptr, 0, F::None,
     false, {}, {P::DataMode, P::FilterOrNone}},
    {K::OnOff, "OnOff", 1, 1, "1", nullptr, false, R::Labels, nullptr, true, nullptr, nullptr, 0, F::None, false,
     choices(onOff)},
    {K::Choice, "Choice", 1, 1, "1", nullptr, false, R::Labels, nullptr, false},
    {K::Attenuator, "Attenuator", 1, 1, "1", nullptr, false, R::Number, " {} dB", true, " off", "attenuation"},
    {K::CwText, "CwText", 1, 30, "up to 30", "a CW message", true, R::Own},
    {K::TransceiverId, "TransceiverId", 1, 1, "1", nullptr, false, R::Hex, " {}"},
    {K::Channel, "Channel", 2, 2, "2", "a memory channel", false, R::Number, "memory channel {}", false, nullptr,
     "memory channel"},
    {K::SquelchStatus, "SquelchStatus", 2, 2, "2", nullptr, false, R::Labels, nullptr, false, nullptr, nullptr, 0,
     F::None, false, choices(squelch)},
    {K::Vfo, "Vfo", 1, 2, "1, or 2 in an answer to C2 or D2", nullptr, false, R::Own},
    {K::Offset, "Offset", 3, 3, "3", nullptr, false, R::Own},
    {K::BandStack, "BandStack", 2, 255, "2 for the band and register, then its contents", nullptr, false, R::Own},
    {K::Number, "Number", 1, 1, "1", nullptr, false, R::Number, " {}", true, nullptr, nullptr, 0, F::Number},
    {K::Bytes, "Bytes", 0, 255, nullptr, nullptr, false, R::Nothing},
};
constexpr std::size_t kindCount = sizeof kinds / sizeof kinds[0];
constexpr bool inKindOrder() {
    for (std::size_t i = 0; i < kindCount; ++i) {
        if (static_cast<std::size_t>(kinds[i].kind) != i) return false;
    }
    return kindCount == static_cast<std::size_t>(K::Bytes) + 1;
}
static_assert(inKindOrder(), "a row for every kind of value, in the order of DataKind");

const VfoCommand vfoTable[] = {
    {0x00, "VFO A", nullptr, false, {}},
    {0x01, "VFO B", nullptr, false, {}},
    {0xA0, "VFO A=B", nullptr, false, {}},
    {0xB0, "swap VFO A and B", "exchange main and sub bands", false, {}},
    {0xB1, "main band = sub band", nullptr, true, {}},
    {0xC0, "dual watch off", nullptr, false, {}},
    {0xC1, "dual watch on", nullptr, false, {}},
    {0xC2, "read dual watch", nullptr, false, {"dual watch off", "dual watch on"}},
    {0xD0, "{first}", nullptr, false, {}},
    {0xD1, "{second}", nullptr, false, {}},
    {0xD2, "read which band is selected", nullptr, false, {"{first} selected", "{second} selected"}},
};

// For each command code, its first row in the table, or tableSize.
const std::array<std::uint8_t, 256> firstRow = [] {
    std::array<std::uint8_t, 256> first{};
    first.fill(static_cast<std::uint8_t>(tableSize));
    for (std::size_t i = tableSize; i-- > 0;) first[table[i].code] = static_cast<std::uint8_t>(i);
    return first;
}();
static_assert(tableSize < 255, "the index holds row numbers in a byte");

const char hexDigits[] = "0123456789ABCDEF";

void appendRaw(std::string& text, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    text += " [";
    appendHex(text, data, size, true);
    text += ']';
}

void appendNumber(std::string& text, unsigned long long value) {
    char digits[24];
    int at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    text.append(digits + at, sizeof digits - at);
}

// The value of a frame, its sub-command taken off.
struct Value {
    const std::uint8_t* data;
    std::size_t size;
};

void lengthWarning(Decoded& out, const char* name, std::size_t size, const char* wanted) {
    std::string warning;
    appendNumber(warning, size);
    warning += size == 1 ? " data byte does not fit " : " data bytes do not fit ";
    warning += name;
    warning += " (";
    warning += wanted;
    warning += ')';
    out.warnings.push_back(std::move(warning));
}

void bcdWarning(Decoded& out, const char* what, Value value) {
    std::string warning = what;
    warning += " is not BCD:";
    for (std::size_t i = 0; i < value.size; ++i) {
        warning += ' ';
        warning += hexDigits[value.data[i] >> 4];
        warning += hexDigits[value.data[i] & 0x0F];
    }
    out.warnings.push_back(std::move(warning));
}

// The meaning so far is the command's name; these append the value.
// A frequency of the length the radio's model sends, and in what it tunes: one that is not
// is shown with a warning, and is no frequency of the radio's.
bool frequencyValue(Decoded& out, Value value, const Model* model) {
    if (model && value.size != model->frequencyBytes) {
        std::string warning;
        appendNumber(warning, value.size);
        warning += " frequency bytes do not fit the ";
        warning += model->name;
        warning += " (";
        appendNumber(warning, model->frequencyBytes);
        out.warnings.push_back(warning + ')');
        return false;
    }
    const auto hertz = decodeFrequency(value.data, value.size);
    if (!hertz) {
        bcdWarning(out, "frequency", value);
        return false;
    }
    out.meaning += ' ';
    appendFrequency(out.meaning, *hertz);
    out.frequencyHz = *hertz;
    if (model && !tunes(*model, *hertz)) {  // what was said, and not what the radio is on
        std::string warning;
        appendFrequency(warning, *hertz);
        out.warnings.push_back(warning + " is outside what the " + model->name + " tunes");
        out.frequencyOutside = true;
    }
    return true;
}

void modeByte(Decoded& out, std::uint8_t byte) {
    out.mode = modeOf(byte);
    if (out.mode) {
        out.meaning += ' ';
        out.meaning += modeName(*out.mode);
    } else {
        appendRaw(out.meaning, &byte, 1);
    }
}

void filterByte(Decoded& out, std::uint8_t byte) {
    if (byte >= 1 && byte <= 3) {
        out.filter = byte;
        out.meaning += " FIL";
        out.meaning += static_cast<char>('0' + byte);
    } else {
        appendRaw(out.meaning, &byte, 1);
    }
}

bool filterWidthValue(Decoded& out, Value value, std::optional<Mode> radioMode) {
    const auto index = decodeNumber(value.data, 1);
    if (!index) {
        bcdWarning(out, "filter width", value);
        return false;
    }
    const auto hertz = radioMode ? filterWidthHz(*radioMode, *index) : std::nullopt;
    if (!hertz) {  // the width depends on a mode not known here: the index, not a guess
        out.meaning += " index ";
        appendNumber(out.meaning, *index);
        if (radioMode) {
            out.meaning += " (none in ";
            out.meaning += modeName(*radioMode);
            out.meaning += ')';
        }
        return true;
    }
    out.filterWidthHz = *hertz;
    out.meaning += ' ';
    appendNumber(out.meaning, *hertz);
    out.meaning += " Hz";
    return true;
}

// 1A 05: the item's number, its name where the model's guide gives one, then its value.
bool settingValue(Decoded& out, Value value, const Model* model) {
    if (!isBcd(value.data[0]) || !isBcd(value.data[1])) {
        bcdWarning(out, "setting item", Value{value.data, 2});
        return false;
    }
    std::string item;
    appendHex(item, value.data, 2, false);
    const SettingItem* known = findSettingItem(model, item.c_str());
    const std::string named = known ? item + " (" + known->name + ')' : item;
    if (value.size == 2) {
        out.meaning = "read setting " + named;
    } else if (known && known->text) {
        std::string text(reinterpret_cast<const char*>(value.data + 2), value.size - 2);
        out.meaning += ' ' + named + " \"";
        appendEscaped(out.meaning, text);  // never a control character on the user's terminal
        out.meaning += '"';
        out.text = std::move(text);
    } else {
        out.meaning += ' ';
        out.meaning += named;
        appendRaw(out.meaning, value.data + 2, value.size - 2);
    }
    out.settingItem = std::move(item);
    return true;
}

const char* const dataModeNames[dataModeCount] = {"off", "D1", "D2", "D3"};

// A data mode byte (00 off, 01 to 03 D1 to D3) that the radio's model has; false after a
// warning when it has no such data mode.
bool knownDataMode(Decoded& out, std::uint8_t byte, const Model* model) {
    if (!dataModeName(byte)) return false;
    if (model && model->dataModes == 1 && byte > 1) {
        out.warnings.push_back(std::string("data mode ") + dataModeNames[byte] + " is not one the " + model->name +
                               " has (DATA on or off)");
        return false;
    }
    return true;
}

// Words of the VFO table with the radio's receivers named in them.
std::string receiverWords(const char* words, Bands bands) {
    std::string text = words;
    for (int which = 0; which < 2; ++which) {
        const std::string mark = which == 0 ? "{first}" : "{second}";
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), receiverName(bands, which));
    }
    return text;
}

// 07: what a select means on this radio. A model with two receivers exchanges its bands
// with B0 where one with VFO A and B swaps them; D0 and D1 name its receivers as it does.
bool vfoValue(Decoded& out, Value value, const Model* model) {
    const VfoCommand* row = nullptr;
    for (const VfoCommand& each : vfoTable) {
        if (each.sub == value.data[0]) row = &each;
    }
    if (!row) return false;
    const Bands bands = model ? model->bands : Bands::None;
    const char* words = row->meaning;
    if (value.size == 2) {  // an answer: which band is selected, or whether dual watch is on
        if (value.data[1] > 1 || !row->answers[value.data[1]]) return false;
        words = row->answers[value.data[1]];
    } else if (row->twoReceivers && bands == Bands::None) {
        return false;
    } else if (row->exchanging && model && model->exchangesBands) {
        words = row->exchanging;
    }
    out.meaning = receiverWords(words, bands);
    return true;
}

// 21 00: two BCD bytes of hertz, least significant first, then 00 for plus or 01 for minus.
bool offsetValue(Decoded& out, Value value) {
    const auto hertz = decodeFrequency(value.data, 2);
    if (!hertz) {
        bcdWarning(out, "offset", Value{value.data, 2});
        return false;
    }
    if (value.data[2] > 1) return false;
    const bool minus = value.data[2] == 1;
    out.offsetHz = minus ? -static_cast<long>(*hertz) : static_cast<long>(*hertz);
    out.meaning += minus ? " -" : " +";
    appendNumber(out.meaning, *hertz);
    out.meaning += " Hz";
    return true;
}

// 1A 01: a band code and a register code (two BCD bytes), alone to read it; then the register's
// contents, the frequency, mode and filter first. What it holds is not what the radio works on.
bool bandStackValue(Decoded& out, Value value, const Model* model) {
    if (!isBcd(value.data[0]) || !isBcd(value.data[1])) {
        bcdWarning(out, "band stacking register", Value{value.data, 2});
        return false;
    }
    std::string which = " band ";
    appendHex(which, value.data, 1, false);
    which += " register ";
    appendNumber(which, *decodeNumber(value.data + 1, 1));
    if (value.size == 2) {
        out.meaning = std::string("read ") + out.command->name + which;
        return true;
    }
    out.meaning += which;
    const std::size_t frequencyBytes = model ? model->frequencyBytes : generalFrequencyBytes;
    const std::uint8_t* rest = value.data + 2;
    std::size_t restSize = value.size - 2;
    const auto hertz = restSize >= frequencyBytes ? decodeFrequency(rest, frequencyBytes) : std::nullopt;
    if (hertz) {
        out.meaning += ": ";
        appendFrequency(out.meaning, *hertz);
        rest += frequencyBytes;
        restSize -= frequencyBytes;
        if (restSize > 0) {
            if (const auto mode = modeOf(rest[0])) {
                out.meaning += ' ';
                out.meaning += modeName(*mode);
                ++rest;
                --restSize;
                if (restSize > 0 && rest[0] >= 1 && rest[0] <= 3) {
                    out.meaning += " FIL";
                    out.meaning += static_cast<char>('0' + rest[0]);
                    ++rest;
                    --restSize;
                }
            }
        }
    }
    appendRaw(out.meaning, rest, restSize);
    return true;
}

// The meaning of a number in a kind's words: "{}" in its text stands for the number.
void appendWords(Decoded& out, const ValueKind& kind, const std::string& value, bool zero) {
    const char* const words = zero && kind.zeroText ? kind.zeroText : kind.text;
    if (!kind.append) out.meaning.clear();
    const char* const at = std::strstr(words, "{}");
    if (!at) {
        out.meaning += words;
        return;
    }
    out.meaning.append(words, static_cast<std::size_t>(at - words));
    out.meaning += value;
    out.meaning += at + 2;
}

bool numberValue(Decoded& out, Value value, const ValueKind& kind, const Model* model) {
    const auto number = decodeNumber(value.data, value.size);
    if (!number) {
        bcdWarning(out, kind.bcdWhat ? kind.bcdWhat : out.command->name, value);
        return false;
    }
    if (kind.most > 0 && *number > kind.most) {
        std::string warning = kind.bcdWhat ? kind.bcdWhat : out.command->name;
        warning += ' ';
        appendNumber(warning, *number);
        warning += " is above ";
        appendNumber(warning, kind.most);
        out.warnings.push_back(std::move(warning));
        return false;
    }
    std::string digits;
    appendNumber(digits, *number);
    appendWords(out, kind, digits, *number == 0);
    if (kind.field == NumberField::Level) out.level = static_cast<int>(*number);
    if (kind.field == NumberField::Number) out.number = static_cast<unsigned>(*number);
    // What a level or meter stands for, where the radio's guide gives a scale.
    const Command& command = *out.command;
    const Scale* scale = kind.scaled ? scaleOf(model, command.code, static_cast<std::uint8_t>(command.sub)) : nullptr;
    if (auto text = scale ? readingText(*scale, static_cast<unsigned>(*number)) : std::nullopt) {
        out.meaning += " (" + *text + ')';
        if (command.kind == K::SMeter) {
            out.sMeter = std::move(text);
        } else {
            out.reading = std::move(text);
        }
    }
    return true;
}

// The bytes as one number name a label: the kind's, else the command's choices.
bool labelValue(Decoded& out, Value value, const ValueKind& kind) {
    unsigned long number = 0;
    for (std::size_t i = 0; i < value.size; ++i) number = number * 256 + value.data[i];
    const Command& command = *out.command;
    const ChoiceList labels = kind.labels.count > 0 ? kind.labels : command.choices;
    for (const Choice& label : labels) {
        if (static_cast<unsigned long>(label.value) != number) continue;
        if (!kind.append) out.meaning.clear();
        out.meaning += label.label;
        if (command.code == command::transmit && command.sub == 0x00) out.ptt = number == 0x01;
        return true;
    }
    return false;
}

bool bandEdgesValue(Decoded& out, Value value) {
    const void* found = std::memchr(value.data, 0x2D, value.size);
    if (!found) {
        out.warnings.emplace_back("band edges without their 2D separator");
        return false;
    }
    const auto split = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - value.data);
    const Value lower{value.data, split}, upper{value.data + split + 1, value.size - split - 1};
    if (lower.size < 4 || lower.size > 6 || upper.size < 4 || upper.size > 6) {
        lengthWarning(out, "band edges", value.size, "two frequencies of 4 to 6 bytes");
        return false;
    }
    const auto low = decodeFrequency(lower.data, lower.size);
    const auto high = decodeFrequency(upper.data, upper.size);
    if (!low || !high) {
        bcdWarning(out, "frequency", value);
        return false;
    }
    out.meaning += ' ';
    appendFrequency(out.meaning, *low);
    out.meaning += " to ";
    appendFrequency(out.meaning, *high);
    return true;
}

bool cwTextValue(Decoded& out, Value value) {
    if (value.size == 1 && value.data[0] == 0xFF) {
        out.meaning = "stop CW message";
        return true;
    }
    std::string text(reinterpret_cast<const char*>(value.data), value.size);
    out.meaning += " \"";
    appendEscaped(out.meaning, text);  // never a control character on the user's terminal
    out.meaning += '"';
    out.text = std::move(text);
    return true;
}

// One byte for each part of the kind, as many as the value has.
bool partsValue(Decoded& out, Value value, const ValueKind& kind, const Model* model) {
    for (std::size_t i = 0; i < value.size && i < maxParts; ++i) {
        const std::uint8_t byte = value.data[i];
        switch (kind.parts[i]) {
            case P::End: return false;
            case P::Mode: modeByte(out, byte); break;
            case P::DataOnOff:
                if (!knownDataMode(out, byte, model)) {
                    appendRaw(out.meaning, &byte, 1);
                } else {
                    out.dataMode = dataModeNames[byte];
                    // A radio with one data mode calls it DATA on; one with three names them.
                    const bool named = byte > 1 || (model && model->dataModes == 3);
                    out.meaning += byte == 0 ? " data off" : named ? std::string(" ") + *out.dataMode : " data on";
                }
                break;
            case P::DataMode:
                if (!knownDataMode(out, byte, model)) return false;
                out.dataMode = dataModeNames[byte];
                out.meaning += ' ';
                out.meaning += *out.dataMode;
                break;
            case P::Filter: filterByte(out, byte); break;
            case P::FilterOrNone:
                if (byte != 0) filterByte(out, byte);
                break;
        }
    }
    return true;
}

// The size first, then the bytes as the kind reads them.
bool decodeValue(Decoded& out, Value value, std::optional<Mode> radioMode, const Model* model) {
    const ValueKind& kind = valueKind(out.command->kind);
    if (kind.wanted && (value.size < kind.minSize || value.size > kind.maxSize)) {
        lengthWarning(out, kind.sizeWhat ? kind.sizeWhat : out.command->name, value.size, kind.wanted);
        if (!kind.oversizeRead || value.size < kind.minSize) return false;
    }
    const std::uint8_t* data = value.data;
    switch (kind.form) {
        case R::Number: return numberValue(out, value, kind, model);
        case R::Labels: return labelValue(out, value, kind);
        case R::Hex: {
            std::string digits;
            appendHex(digits, data, value.size, false);
            appendWords(out, kind, digits, false);
            return true;
        }
        case R::Parts: return partsValue(out, value, kind, model);
        case R::Nothing: return false;
        case R::Own: break;
    }
    switch (kind.kind) {
        case K::Frequency: return frequencyValue(out, value, model);
        case K::BandEdges: return bandEdgesValue(out, value);
        case K::FilterWidth: return filterWidthValue(out, value, radioMode);
        case K::Setting: return settingValue(out, value, model);
        case K::Vfo: return vfoValue(out, value, model);
        case K::Offset: return offsetValue(out, value);
        case K::BandStack: return bandStackValue(out, value, model);
        case K::CwText: return cwTextValue(out, value);
        default: return false;  // read by the table above
    }
}

}  // namespace

const Command* CommandTable::begin() const { return table; }
const Command* CommandTable::end() const { return table + tableSize; }
CommandTable commands() { return {}; }

const VfoCommand* VfoCommandTable::begin() const { return vfoTable; }
const VfoCommand* VfoCommandTable::end() const { return vfoTable + sizeof vfoTable / sizeof vfoTable[0]; }
VfoCommandTable vfoCommands() { return {}; }

const char* dataModeName(std::uint8_t byte) { return byte < dataModeCount ? dataModeNames[byte] : nullptr; }

const char* receiverName(Bands bands, int which) {
    if (bands == Bands::AB) return which == 0 ? "A band" : "B band";
    return which == 0 ? "main band" : "sub band";
}

const ValueKind* ValueKindTable::begin() const { return kinds; }
const ValueKind* ValueKindTable::end() const { return kinds + kindCount; }
ValueKindTable valueKinds() { return {}; }
const ValueKind& valueKind(DataKind kind) { return kinds[static_cast<std::size_t>(kind)]; }

bool hasSubCommand(std::uint8_t code) {
    return firstRow[code] < tableSize && table[firstRow[code]].sub >= 0;
}

const char* commandName(std::uint8_t code) {
    if (firstRow[code] >= tableSize) return nullptr;
    if (table[firstRow[code]].sub < 0) return table[firstRow[code]].name;
    for (const auto& group : groups) {
        if (group.code == code) return group.name;
    }
    return nullptr;
}

const ModelCommand* ModelCommandTable::begin() const { return modelTable; }
const ModelCommand* ModelCommandTable::end() const { return modelTable + sizeof modelTable / sizeof modelTable[0]; }
ModelCommandTable modelCommands() { return {}; }

const Command* findCommand(std::uint8_t code, const std::uint8_t* data, std::size_t size, const Model* model) {
    if (model && size > 0) {  // the model's own first: its guide may read a general one otherwise
        for (const ModelCommand& row : modelTable) {
            if (row.command.code == code && row.command.sub == data[0] && std::strcmp(row.model, model->name) == 0) {
                return &row.command;
            }
        }
    }
    for (std::size_t row = firstRow[code]; row < tableSize && table[row].code == code; ++row) {
        if (table[row].sub < 0) return &table[row];
        if (size > 0 && table[row].sub == data[0]) return &table[row];
    }
    return nullptr;
}

const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::LSB: return "LSB";
        case Mode::USB: return "USB";
        case Mode::AM: return "AM";
        case Mode::CW: return "CW";
        case Mode::RTTY: return "RTTY";
        case Mode::FM: return "FM";
        case Mode::WFM: return "WFM";
        case Mode::CWR: return "CW-R";
        case Mode::RTTYR: return "RTTY-R";
        case Mode::DV: return "DV";
    }
    return "";
}

std::optional<Mode> modeOf(std::uint8_t byte) {
    if (byte <= 0x08 || byte == 0x17) return static_cast<Mode>(byte);
    return std::nullopt;
}

void Decoded::clear() {
    command = nullptr;
    meaning.clear();
    frequencyHz.reset();
    mode.reset();
    filter = 0;
    reply = Reply::None;
    ptt.reset();
    level.reset();
    text.reset();
    filterWidthHz.reset();
    sMeter.reset();
    reading.reset();
    dataMode.reset();
    settingItem.reset();
    offsetHz.reset();
    number.reset();
    frequencyOutside = false;
    warnings.clear();
}

// The transceive mode, the operating mode read or set, and the selected VFO's mode; not the
// unselected VFO's, which the radio does not work in.
const CommandCode modeCommandTable[] = {
    {command::transceiveMode, -1}, {command::readMode, -1}, {command::setMode, -1}, {command::vfoMode, 0x00}};

CommandCodeList modeCommands() { return {modeCommandTable, sizeof modeCommandTable / sizeof modeCommandTable[0]}; }

std::optional<Mode> modeSaid(const Frame& frame) {
    if (frame.end != FrameEnd::Complete || frame.dataSize == 0) return std::nullopt;
    for (const CommandCode& said : modeCommandTable) {
        if (said.code != frame.command) continue;
        if (said.sub < 0) return modeOf(frame.data[0]);
        if (frame.dataSize >= 2 && frame.data[0] == said.sub) return modeOf(frame.data[1]);
    }
    return std::nullopt;
}

std::optional<unsigned> filterWidthHz(Mode mode, unsigned index) {
    switch (mode) {
        case Mode::LSB:
        case Mode::USB:
        case Mode::CW:
        case Mode::CWR:
        case Mode::RTTY:
        case Mode::RTTYR:
            if (index <= 9) return 50 + 50 * index;
            if (index <= 40) return 600 + 100 * (index - 10);
            return std::nullopt;
        case Mode::AM:
            if (index <= 49) return 200 + 200 * index;
            return std::nullopt;
        case Mode::FM:
        case Mode::WFM:
        case Mode::DV: return std::nullopt;  // fixed filters
    }
    return std::nullopt;
}

std::string sUnits(unsigned level) { return readingText(generalSMeter(), level).value_or(""); }

std::uint8_t radioOf(const Frame& frame) { return isControllerAddress(frame.from) ? frame.to : frame.from; }

void decode(const Frame& frame, Decoded& out, std::optional<Mode> radioMode, const Model* model) {
    out.clear();
    if (frame.onePreamble) out.warnings.emplace_back("one FE preamble");
    switch (frame.end) {
        case FrameEnd::Complete: break;
        case FrameEnd::Collision: out.warnings.emplace_back("cut off by a collision"); break;
        case FrameEnd::NextPreamble: out.warnings.emplace_back("cut off by the next preamble"); break;
        case FrameEnd::EndOfInput: out.warnings.emplace_back("cut off by the end of the input"); break;
        case FrameEnd::Garbled: out.warnings.emplace_back("garbled by a collision (the jammer followed it)"); break;
    }

    out.command = findCommand(frame.command, frame.data, frame.dataSize, model);
    if (!out.command) {  // outside the table: shown as its bytes
        out.meaning = "command ";
        appendHex(out.meaning, &frame.command, 1, false);
        if (hasSubCommand(frame.command) && frame.dataSize == 0) {
            out.warnings.emplace_back("no sub-command");
        }
        appendRaw(out.meaning, frame.data, frame.dataSize);
        return;
    }
    const Command& command = *out.command;
    if (command.code == ok) out.reply = Reply::Ok;
    if (command.code == ng) out.reply = Reply::Ng;
    const std::size_t subSize = command.sub >= 0 ? 1 : 0;
    const Value value{frame.data + subSize, frame.dataSize - subSize};

    // A controller's value to a radio sets it. Said so, since the radio's answer to a read
    // carries the same value in the same words; a setting's item alone is a read of it.
    const bool set = value.size > 0 && command.empty == EmptyForm::Read && isControllerAddress(frame.from) &&
                     !isControllerAddress(frame.to) &&
                     !((command.kind == K::Setting || command.kind == K::BandStack) && value.size == 2);
    if (frame.end != FrameEnd::Complete) {  // what is there is not all of it
        out.meaning = set ? "set " : "";
        out.meaning += command.name;
        appendRaw(out.meaning, value.data, value.size);
        return;
    }
    if (value.size == 0) {
        switch (command.empty) {
            case EmptyForm::Read: out.meaning = "read "; break;
            case EmptyForm::Command: break;
            case EmptyForm::Invalid: out.warnings.emplace_back(std::string(command.name) + " without its data"); break;
        }
        out.meaning += command.name;
        return;
    }
    out.meaning = command.name;
    if (!decodeValue(out, value, radioMode, model)) {
        out.meaning = command.name;
        appendRaw(out.meaning, value.data, value.size);
        out.frequencyHz.reset();
        out.mode.reset();
        out.filter = 0;
        out.level.reset();
        out.sMeter.reset();
        out.reading.reset();
        out.filterWidthHz.reset();
        out.dataMode.reset();
        out.settingItem.reset();
        out.offsetHz.reset();
        out.number.reset();
        out.frequencyOutside = false;
    }
    if (set) out.meaning.insert(0, "set ");
}

std::string encodeFrame(std::uint8_t to, std::uint8_t from, const std::string& body) {
    std::string bytes{char(preamble), char(preamble), char(to), char(from)};
    bytes += body;
    bytes.push_back(char(endOfMessage));
    return bytes;
}

std::string encodeMode(Mode mode, int filter) {
    std::string bytes(1, static_cast<char>(mode));
    if (filter > 0) bytes.push_back(static_cast<char>(filter));
    return bytes;
}

void appendHex(std::string& text, const std::uint8_t* data, std::size_t size, bool blanks) {
    char piece[96];  // written in pieces, each appended at once
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 3 > sizeof piece) {
            text.append(piece, used);
            used = 0;
        }
        if (blanks && i > 0) piece[used++] = ' ';
        piece[used++] = hexDigits[data[i] >> 4];
        piece[used++] = hexDigits[data[i] & 0x0F];
    }
    text.append(piece, used);
}

}  // namespace civ
