// libFuzzer target: any input, as a listing or as raw bus bytes, in pieces of any size, through
// the whole decoder and both output forms. Under AddressSanitizer and UndefinedBehaviorSanitizer
// it must find nothing: no crash, no overflow, no undefined behaviour, whatever the bytes.

#include "Addresses.h"
#include "Decoder.h"
#include "JsonWriter.h"
#include "Output.h"
#include "TextWriter.h"

#include <cstdint>
#include <cstdio>

namespace {
std::FILE* nowhere() {
    static std::FILE* file = std::fopen("/dev/null", "wb");
    return file;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input's size picks the form of input and output and the size of the pieces, so
    // that every listing can start the fuzzing as it stands.
    const bool binary = size & 1, json = size & 2, stamped = size & 4;
    const std::size_t piece = 1 + size / 8 % 97;

    Output output(nowhere());
    civ::AddressNames names;
    names.name(0x94, std::string("rig\x1B[2J\xFF", 8));  // a name that must not reach a terminal raw
    TextWriter text(output, names);
    JsonWriter jsonLines(output);
    EventWriter& writer = json ? static_cast<EventWriter&>(jsonLines) : text;
    Decoder decoder(writer, Decoder::Settings{binary, stamped, true});
    decoder.startSource("fuzz");
    double now = 0;
    for (std::size_t at = 0; at < size; at += piece, now += 0.3) {  // some requests expire
        const std::size_t length = size - at < piece ? size - at : piece;
        decoder.input(reinterpret_cast<const char*>(data + at), length, now, Stamp{});
    }
    decoder.expire(now + 2, Stamp{});
    decoder.finish();
    writer.summary(decoder.summary());
    output.flush();
    return 0;
}
