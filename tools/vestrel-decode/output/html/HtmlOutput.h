#pragma once

#include "Addresses.h"
#include "EventOutput.h"

#include <memory>
#include <string>

// --html FILE: the picture of the whole run, one self-contained page written when the run
// ends; title names the inputs. Throws OutputError when the file cannot be made.
std::unique_ptr<EventOutput> makeHtmlOutput(const std::string& path, const civ::AddressNames& names,
                                            const std::string& title);
