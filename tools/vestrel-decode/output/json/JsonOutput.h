#pragma once

#include "EventOutput.h"
#include "Output.h"

#include <memory>

// --json: JSON Lines for programs, one object per event, into out (standard output).
std::unique_ptr<EventOutput> makeJsonOutput(Output& out);
