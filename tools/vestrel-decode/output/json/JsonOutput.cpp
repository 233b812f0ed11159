#include "JsonOutput.h"

#include "JsonWriter.h"
#include "WriterOutput.h"

std::unique_ptr<EventOutput> makeJsonOutput(Output& out) { return std::make_unique<WriterOutput<JsonWriter>>(out); }
