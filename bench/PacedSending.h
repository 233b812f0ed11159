#pragma once

#include "support/PseudoTerminal.h"

#include <string>
#include <vector>

// Writes the bytes down the line at the rate, a frame's worth at a time, on an absolute clock,
// so that a late wake-up is made up and the wire never rests.
void sendPaced(PseudoTerminal& line, const std::string& bytes, double baud);
// The same down each of the lines, each piece to one line right after the other, so that
// programs measured side by side see the same traffic at the same moments.
void sendPaced(const std::vector<PseudoTerminal*>& lines, const std::string& bytes, double baud);
