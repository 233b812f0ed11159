#pragma once

#include "Addresses.h"
#include "EventOutput.h"
#include "ServeAddress.h"

#include <memory>

// --serve: the page of the bus, served at address with the events streamed to every open tab;
// after the inputs end it serves on until SIGINT or SIGTERM. Its notices (the address to open)
// go to standard output when nothing else is written there, else to standard error. Throws
// OutputError when it cannot serve (the port in use, no server in this build).
std::unique_ptr<EventOutput> makePageServer(const ServeAddress& address, const civ::AddressNames& names,
                                            bool noticesOnStdout);
