// vestrel-decode: says what the CI-V traffic in Vestrel's listing means, frame by frame.

#include "Addresses.h"
#include "CaptureInput.h"
#include "Decoder.h"
#include "HtmlPage.h"
#include "Input.h"
#include "JsonWriter.h"
#include "Output.h"
#include "PageCollector.h"
#include "PageServer.h"
#include "ServeAddress.h"
#include "TextWriter.h"
#include "VestrelVersion.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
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

// Now on the wall clock, the clock of a capture: for a capture read live, through a pipe.
Moment wallNow() {
    using namespace std::chrono;
    const auto wall = system_clock::now();
    return Moment{duration<double>(wall.time_since_epoch()).count(), wall};
}

// Reads one input to its end, until a signal stops it, or until the output fails. A pcapng
// capture is known by its first bytes, and then gives every time itself; anything else is a
// listing, or raw bytes with --binary.
// A capture that cannot be read on leaves its reason in unreadable, after what it held.
Ended decodeInput(Input& input, bool binary, Decoder& decoder, Output& output, Output& errors,
                  std::string& unreadable) {
    static char buffer[1 << 16];
    std::string head;  // the first bytes, until they say what the input is
    std::optional<CaptureInput> capture;
    bool started = false;
    const auto start = [&] {
        started = true;
        if (CaptureInput::recognises(head)) {
            capture.emplace(decoder);
            decoder.startSource(Source{input.name(), true, Timing::Exact});
            capture->feed(head.data(), head.size());
        } else {
            decoder.startSource(Source{input.name(), binary, input.live() ? Timing::Batches : Timing::None});
            decoder.input(head.data(), head.size(), now());
        }
        head.clear();
    };
    for (;;) {
        int timeoutMs = -1;
        const double deadline = started ? decoder.nextDeadline() : -1;
        if (deadline >= 0) {
            const double wait = std::ceil((deadline - (capture ? wallNow() : now()).seconds) * 1000);
            timeoutMs = wait < 0 ? 0 : static_cast<int>(wait);
        }
        const long count = input.read(buffer, sizeof buffer, timeoutMs);
        if (count == Input::stopped) return Ended::Stopped;
        if (count == 0) break;
        if (count == Input::timedOut) {
            decoder.timePassed(capture ? wallNow() : now());
        } else if (!started) {
            head.append(buffer, static_cast<std::size_t>(count));
            if (head.size() >= CaptureInput::headSize) start();
        } else if (capture) {
            capture->feed(buffer, static_cast<std::size_t>(count));
            if (!capture->error().empty()) break;
        } else {
            decoder.input(buffer, static_cast<std::size_t>(count), now());
        }
        if (input.live()) {  // a live reader sees each event at once
            output.flush();
            errors.flush();
        }
        if (output.failed()) return Ended::OutputFailed;
    }
    if (!started) start();
    decoder.endSource();
    if (capture && !capture->endError().empty()) unreadable = input.name() + ": " + capture->endError();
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
    app.add_option("FILE", files,
                   "a listing written by vestrel, or a capture by vestrel-capture (- for standard input)");
    app.add_flag("--binary", binary, "the input is raw bus bytes, not a listing");
    app.add_flag("--time", stamped,
                 "stamp each event with the time it came, and live answers with their delay\n"
                 "(a capture's answers have theirs without it)");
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
    std::string htmlFile, served;
    auto* html = app.add_option("--html", htmlFile,
                                "write the picture of the bus to one self-contained HTML file")
                     ->type_name("FILE")
                     ->allow_extra_args(false);
    app.add_option("--serve", served,
                   "serve the picture of the bus live to a browser, at [ADDRESS:]PORT\n"
                   "(this machine only unless an address is given)")
        ->type_name("[ADDRESS:]PORT")
        ->allow_extra_args(false)
        ->excludes(html)
        ->check(CLI::Validator(
            [](std::string& text) {
                return parseServeAddress(text) ? std::string()
                                               : "wants [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080, not '" +
                                                     text + "'";
            },
            "[ADDRESS:]PORT"));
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

    // The picture's time runs with the events as they came, when the input knows it.
    const bool pictured = !htmlFile.empty() || !served.empty();
    for (const auto& input : inputs) stamped = stamped || (pictured && input->live());

    Output output(stdout);
    Output errors(stderr, 4096);  // a few reports at a time
    // Decodes every input into writer; stopped says whether a signal ended the input.
    const auto decodeAll = [&](EventWriter& writer, bool& stopped) {
        Decoder decoder(writer, errors, Decoder::Settings{stamped});
        stopOnSignals();
        int status = 0;
        std::string unreadable;  // the first capture that could not be read to its end
        try {
            for (auto& input : inputs) {
                std::string why;
                const Ended ended = decodeInput(*input, binary, decoder, output, errors, why);
                if (unreadable.empty()) unreadable = why;
                if (ended == Ended::OutputFailed) {
                    errors.flush();
                    return writeFailure(output);
                }
                if (ended == Ended::Stopped) {
                    stopped = true;
                    break;
                }
            }
        } catch (const InputError& error) {
            output.flush();
            errors.flush();
            std::cerr << "vestrel-decode: cannot read " << error.what() << "\n";
            status = cannotGoOn;
            if (!pictured) return status;  // the picture keeps what came before
        }
        decoder.finish();
        if (summed || pictured) writer.summary(decoder.summary());
        output.flush();
        errors.flush();
        if (output.failed()) return writeFailure(output);
        if (!unreadable.empty()) {
            std::cerr << "vestrel-decode: cannot read " << unreadable << "\n";
            status = cannotGoOn;
        }
        if (status == 0 && decoder.summary().skippedTokens > 0) status = skippedSomething;
        return status;
    };

    bool stopped = false;
    if (!served.empty()) return servePage(*parseServeAddress(served), addressNames, decodeAll);
    if (!htmlFile.empty()) {
        try {
            PageCollector collector(htmlFile);
            const int status = decodeAll(collector, stopped);
            std::string title;
            for (const auto& input : inputs) title += (title.empty() ? "" : ", ") + input->name();
            writeHtmlPage(htmlFile, collector.finish(), addressNames, title);
            return status;
        } catch (const PageError& error) {
            std::cerr << "vestrel-decode: " << error.what() << "\n";
            return cannotGoOn;
        }
    }
    std::unique_ptr<EventWriter> writer;
    if (json) {
        writer = std::make_unique<JsonWriter>(output);
    } else {
        writer = std::make_unique<TextWriter>(output, addressNames);
    }
    return decodeAll(*writer, stopped);
}
