#pragma once

#include "support/PseudoTerminal.h"

#include <string>

// Writes the bytes down the line at the rate, a frame's worth at a time, on an absolute clock,
// so that a late wake-up is made up and the wire never rests.
void sendPaced(PseudoTerminal& line, const std::string& bytes, double baud);
