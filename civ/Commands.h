#pragma once

#include "FrameSplitter.h"
#include "Models.h"
#include "Text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The CI-V commands as a table: each row names a command (and sub-command) and says what its
// data holds. One decode function reads any frame through it; the encoders build frames for it.
namespace civ {

enum class DataKind {
    None,           // no data
    Frequency,      // BCD, least significant first
    ModeFilter,     // mode [filter]
    ModeDataFilter, // mode [data mode [filter]]
    BandEdges,      // frequency 2D frequency
    Level,          // two BCD bytes, 0000 to 0255
    SMeter,         // a level, also in S-units
    FilterWidth,    // one BCD byte, an index into the widths of the radio's mode
    Setting,        // a two-byte BCD item number, then its value
    DataMode,       // data mode 00 off or 01 to 03 D1 to D3, then the filter
    OnOff,          // 00 or 01
    Choice,         // one byte, each value named
    Attenuator,     // 00 off, else dB in BCD
    CwText,         // ASCII, FF stops sending
    TransceiverId,  // the radio's address
    Channel,        // [two BCD bytes]
    SquelchStatus,  // 00 00 closed, 00 01 open
    Vfo,            // a VFO or band to select, or a read of which: its meaning per model
    Offset,         // RIT or delta TX: two BCD bytes least significant first, then the sign
    BandStack,      // band code, register code, then a frequency, mode and filter
    Number,         // one BCD byte, 00 to 99
    Bytes,          // shown as they are
};

// What a frame without data means for a command.
enum class EmptyForm { Read, Command, Invalid };

struct Choice {
    std::uint8_t value;
    const char* label;
};

struct ChoiceList {
    const Choice* items = nullptr;
    std::size_t count = 0;
    const Choice* begin() const { return items; }
    const Choice* end() const { return items + count; }
};
template <std::size_t N>
constexpr ChoiceList choices(const Choice (&items)[N]) {
    return {items, N};
}

// How the bytes of a kind of value read, once their size fits.
enum class ValueForm {
    Own,      // by code of the kind's own (a frequency, a mode, a VFO select)
    Number,   // a BCD number, most significant byte first
    Labels,   // the bytes, as one number, name one of the labels (the kind's, else the command's)
    Hex,      // the bytes in hex
    Parts,    // one byte for each of the kind's parts, in order, as far as the value goes
    Nothing,  // shown as bytes
};

// What one byte of a value read part by part means.
enum class Part : std::uint8_t {
    End,        // no more parts
    Mode,       // a mode; another byte shown as it is
    DataOnOff,  // after a mode: DATA on or off, or D1 to D3; one the model lacks shown as it is
    DataMode,   // off or D1 to D3; one the model lacks leaves the value unread
    Filter,     // FIL1 to FIL3; another byte shown as it is
    FilterOrNone,  // a filter, or 00 for none
};
constexpr std::size_t maxParts = 3;

// Where a number read goes among the decoded values.
enum class NumberField { None, Level, Number };

// A kind of value as a table row: the sizes it takes and how it reads, so that the decoder and
// civ.lua (written from this table) read every kind alike.
struct ValueKind {
    DataKind kind;
    const char* name;  // as civ.lua names it: "Level"
    std::uint8_t minSize, maxSize;
    const char* wanted;      // the sizes in words for a warning ("1 or 2"); null: the kind checks them
    const char* sizeWhat;    // what that warning names; null: the command
    bool oversizeRead;       // past maxSize it is warned about and read all the same
    ValueForm form;
    // ValueForm::Number and Hex: the meaning, "{}" standing for the value; appended to the
    // command's name, or in its place.
    const char* text = nullptr;
    bool append = true;
    const char* zeroText = nullptr;  // the meaning of 0 instead, where it has one
    const char* bcdWhat = nullptr;   // what a warning of bytes that are not BCD names; null: the command
    unsigned most = 0;               // the largest number it takes; 0: any
    NumberField field = NumberField::None;
    bool scaled = false;  // a level or meter, also said on the radio's scale where its guide gives one
    ChoiceList labels{};  // ValueForm::Labels; none: the command's choices
    Part parts[maxParts] = {};  // ValueForm::Parts
};

// 07's sub-commands as a table: what each means on a radio, "{first}" and "{second}" standing
// for its two receivers' names (main and sub band, or A and B band).
struct VfoCommand {
    std::uint8_t sub;
    const char* meaning;
    const char* exchanging;  // the meaning on a radio whose B0 exchanges its bands; null: the same
    bool twoReceivers;       // only a radio with two receivers has it
    const char* answers[2];  // an answer's meaning by its byte, 00 or 01; null: none has one
};
struct VfoCommandTable {
    const VfoCommand* begin() const;
    const VfoCommand* end() const;
};
VfoCommandTable vfoCommands();
// The name of a receiver (0 the first, 1 the second) of a radio whose bands are so named.
const char* receiverName(Bands bands, int which);

struct ValueKindTable {
    const ValueKind* begin() const;
    const ValueKind* end() const;
};
ValueKindTable valueKinds();
const ValueKind& valueKind(DataKind kind);

struct Command {
    std::uint8_t code;
    int sub;  // -1: the command has no sub-command
    const char* name;
    DataKind kind;
    EmptyForm empty;
    ChoiceList choices{};
};

struct CommandTable {
    const Command* begin() const;
    const Command* end() const;
};
CommandTable commands();

// The row for a command and its data (the sub-command is the data's first byte); null when
// the table has none. With a model, also the commands only that model's guide has.
const Command* findCommand(std::uint8_t code, const std::uint8_t* data, std::size_t size,
                           const Model* model = nullptr);

// The commands a model has beyond the general table (14 18 LCD contrast on the IC-7100), each
// with the guide it comes from.
struct ModelCommand {
    const char* model;
    Command command;
    const char* guide;
};
struct ModelCommandTable {
    const ModelCommand* begin() const;
    const ModelCommand* end() const;
};
ModelCommandTable modelCommands();
// Commands whose first data byte is a sub-command.
bool hasSubCommand(std::uint8_t code);
// What a command code stands for on its own: its row's name, or for a code with sub-commands
// what they have in common ("selected or unselected VFO frequency"); null outside the table.
const char* commandName(std::uint8_t code);

enum class Mode : std::uint8_t { LSB = 0x00, USB, AM, CW, RTTY, FM, WFM, CWR, RTTYR, DV = 0x17 };
const char* modeName(Mode mode);
std::optional<Mode> modeOf(std::uint8_t byte);

// A data mode by its byte: "off", then "D1" to "D3"; null for any other byte.
const char* dataModeName(std::uint8_t byte);
constexpr std::uint8_t dataModeCount = 4;

// How many bytes a frequency inside a register takes at an address no model has.
constexpr std::uint8_t generalFrequencyBytes = 5;

enum class Reply { None, Ok, Ng };

// What a frame says.
struct Decoded {
    const Command* command = nullptr;
    std::string meaning;
    std::optional<std::uint64_t> frequencyHz;
    std::optional<Mode> mode;
    int filter = 0;  // 1 to 3; 0 when none was given
    Reply reply = Reply::None;
    std::optional<bool> ptt;
    std::optional<int> level;
    std::optional<std::string> text;
    std::optional<unsigned> filterWidthHz;
    std::optional<std::string> sMeter;      // S-units: "S5", "S9+20 dB"
    std::optional<std::string> reading;     // a level or meter on the radio's scale: "SWR 1.5"
    std::optional<std::string> dataMode;    // "off", "D1" to "D3"
    std::optional<std::string> settingItem;  // "0071", the item's number
    std::optional<long> offsetHz;            // RIT or delta TX, with its sign
    std::optional<unsigned> number;          // a plain number: an AGC time constant's index
    bool frequencyOutside = false;           // frequencyHz is outside what the radio's model tunes
    std::vector<std::string> warnings;

    void clear();
};

// Decodes into out (cleared first), reusing its storage. Values that cannot be decoded are
// left out and warned about, never guessed. radioMode is the mode the radio the frame is to
// or from was last seen in, where a value depends on it (the filter width); model is the
// radio's model, where a value depends on it (the length and range of a frequency, what 07
// B0 does, data modes), null for a radio at an address no model has.
void decode(const Frame& frame, Decoded& out, std::optional<Mode> radioMode = std::nullopt,
            const Model* model = nullptr);

// The radio a frame is to or from: the sender, unless a controller sent it.
std::uint8_t radioOf(const Frame& frame);

// The radio's mode when a frame says it (an answer, a broadcast or a set), else none.
std::optional<Mode> modeSaid(const Frame& frame);

// The commands whose value begins with the mode the radio works in (its first byte after the
// sub-command): what modeSaid reads.
struct CommandCode {
    std::uint8_t code;
    int sub;  // -1: none
};
struct CommandCodeList {
    const CommandCode* items;
    std::size_t count;
    const CommandCode* begin() const { return items; }
    const CommandCode* end() const { return items + count; }
};
CommandCodeList modeCommands();

// The IC-7300's IF filter width for an index (1A 03) in a mode; none where the mode has no
// such width or the index is out of its range.
std::optional<unsigned> filterWidthHz(Mode mode, unsigned index);

// The IC-7300's S-meter reading (0 S0, 120 S9, 241 S9+60 dB) in S-units: "S9+10 dB"; above
// 241, where its guide stops, "over S9+60 dB".
std::string sUnits(unsigned level);

// Frames and data, for those who send CI-V.
std::string encodeFrame(std::uint8_t to, std::uint8_t from, const std::string& body);
std::string encodeMode(Mode mode, int filter = 0);

// "FE 94 E0": bytes as upper-case hex, with or without blanks.
void appendHex(std::string& text, const std::uint8_t* data, std::size_t size, bool blanks);

}  // namespace civ
