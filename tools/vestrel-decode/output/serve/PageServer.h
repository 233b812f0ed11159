#pragma once

#include "Addresses.h"
#include "EventWriter.h"
#include "ServeAddress.h"

#include <functional>

// --serve: decodes live and serves the page of the bus, with the events streamed to every
// open tab. decode runs the decoder with the writer given to it and returns the exit status;
// the page is served on after it returns, until SIGINT or SIGTERM, unless stopped is true.
// Returns decode's status, or 2 when the server cannot start (with the reason on stderr).
int servePage(const ServeAddress& address, const civ::AddressNames& names,
              const std::function<int(EventWriter& writer, bool& stopped)>& decode);
