// vestrel-decode: says what the CI-V traffic in Vestrel's listing means, frame by frame.

#include "Addresses.h"
#include "Decoder.h"
#include "Input.h"
#include "JsonWriter.h"
#include "Output.h"
#include "TextWriter.h"
#include "VestrelVersion.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int skippedSomething = 1;
constexpr int cannotGoOn = 2;  // a usage error, an input that cannot be read, a failed write

// Now, as live input knows it: read times, to the monitor's batches.
Moment now() {
    using namespace std::chrono;
    return Moment{duration<double>(steady_clock::now().time_since_epoch()).count(), system_clock::now()};
}

// "94=my IC-7300": an address in hex and its name.
bool parseName(const std::string& text, std::uint8_t& address, std::string& name) {
    const std::size_t equals = text.find('=');
    if (equals == 0 || equals == std::string::npos || equals > 2) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < equals; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    address = static_cast<std::uint8_t>(value);
    name = text.substr(equals + 1);
    return true;
}

enum class Ended { AtItsEnd, Stopped, OutputFailed };

// Reads one input to its end, until a signal stops it, or until the output fails.
Ended decodeInput(Input& input, bool binary, Decoder& decoder, Output& output, Output& errors) {
    static char buffer[1 << 16];
    decoder.startSource(Source{input.name(), binary, input.live() ? Timing::Batches : Timing::None});
    for (;;) {
        int timeoutMs = -1;
        const double deadline = decoder.nextDeadline();
        if (deadline >= 0) {
            const double wait = std::ceil((deadline - now().seconds) * 1000);
            timeoutMs = wait < 0 ? 0 : static_cast<int>(wait);
        }
        const long count = input.read(buffer, sizeof buffer, timeoutMs);
        if (count == Input::stopped) return Ended::Stopped;
        if (count == 0) break;
        if (count == Input::timedOut) {
            decoder.timePassed(now());
        } else {
            decoder.input(buffer, static_cast<std::size_t>(count), now());
        }
        if (input.live()) {  // a live reader sees each event at once
            output.flush();
            errors.flush();
        }
        if (output.failed()) return Ended::OutputFailed;
    }
    decoder.endSource();
    return Ended::AtItsEnd;
}

int writeFailure(const Output& output) {
    std::cerr << "vestrel-decode: could not write the decoding: " << std::strerror(output.error()) << "\n";
    return cannotGoOn;
}

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"Says what the CI-V traffic in Vestrel's listing means, one line per frame, jam,\n"
                 "stretch of noise or Vestrel's own line. Reads the FILEs in order; none, or -,\n"
                 "is standard input: vestrel 19200 ttyUSB0 | vestrel-decode",
                 "vestrel-decode"};
    app.allow_windows_style_options(false);  // /path/to/capture.txt is a file on every platform
    std::vector<std::string> files;
    bool binary = false, stamped = false, summed = false, json = false;
    std::vector<std::string> names;
    app.set_version_flag("--version", std::string("vestrel-decode ") + vestrel::version);
    app.add_option("FILE", files, "a listing written by vestrel (- for standard input)");
    app.add_flag("--binary", binary, "the input is raw bus bytes, not a listing");
    app.add_flag("--time", stamped,
                 "stamp each event with the time it came, and answers with their delay (live input)");
    app.add_flag("--summary", summed,
                 "at the end (or on Ctrl+C), count per address what was sent and answered");
    app.add_flag("--json", json, "JSON Lines for programs: one object per event");
    app.add_option("--name", names, "name an address in the output: --name 94=shack-radio")
        ->type_name("HEX=TEXT")
        ->allow_extra_args(false)  // each --name takes one value; files may follow
        ->check(CLI::Validator(
            [](std::string& text) {
                std::uint8_t address = 0;
                std::string name;
                return parseName(text, address, name)
                           ? std::string()
                           : "wants HEX=TEXT, an address and its name, not '" + text + "'";
            },
            "HEX=TEXT"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : cannotGoOn;
    }
    if (files.empty()) files.push_back("-");

    civ::AddressNames addressNames;
    for (const std::string& text : names) {
        std::uint8_t address = 0;
        std::string name;
        parseName(text, address, name);
        addressNames.name(address, name);
    }

    // Every input is opened before anything is decoded, so that a wrong name costs nothing.
    std::vector<std::unique_ptr<Input>> inputs;
    try {
        for (const std::string& file : files) inputs.push_back(std::make_unique<Input>(file));
    } catch (const InputError& error) {
        std::cerr << "vestrel-decode: cannot read " << error.what() << "\n";
        return cannotGoOn;
    }

    Output output(stdout);
    Output errors(stderr, 4096);  // a few reports at a time
    std::unique_ptr<EventWriter> writer;
    if (json) {
        writer = std::make_unique<JsonWriter>(output);
    } else {
        writer = std::make_unique<TextWriter>(output, addressNames);
    }
    Decoder decoder(*writer, errors, Decoder::Settings{stamped});
    stopOnSignals();

    try {
        for (auto& input : inputs) {
            const Ended ended = decodeInput(*input, binary, decoder, output, errors);
            if (ended == Ended::OutputFailed) {
                errors.flush();
                return writeFailure(output);
            }
            if (ended == Ended::Stopped) break;
        }
    } catch (const InputError& error) {
        output.flush();
        errors.flush();
        std::cerr << "vestrel-decode: cannot read " << error.what() << "\n";
        return cannotGoOn;
    }
    decoder.finish();
    if (summed) writer->summary(decoder.summary());
    output.flush();
    errors.flush();
    if (output.failed()) return writeFailure(output);
    return decoder.summary().skippedTokens > 0 ? skippedSomething : 0;
}
