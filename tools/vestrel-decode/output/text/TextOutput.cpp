#include "TextOutput.h"

#include "TextWriter.h"
#include "WriterOutput.h"

std::unique_ptr<EventOutput> makeTextOutput(Output& out, const civ::AddressNames& names) {
    return std::make_unique<WriterOutput<TextWriter>>(out, names);
}
