#pragma once

#include "Addresses.h"
#include "EventOutput.h"
#include "Output.h"

#include <memory>

// The text form for people, one line per event, into out (standard output).
std::unique_ptr<EventOutput> makeTextOutput(Output& out, const civ::AddressNames& names);
