#pragma once

#include <string>

// Who may open a program's link: whoever may open the radio's port. A pseudo-terminal is made
// for its maker alone (its other users may at most write to it), while the station's programs
// run as users of the serial ports' group (dialout), as a service of its own user runs the
// hub: so each link takes the radio's port's group and that group's permissions. Returns an
// empty text, or why the link stays its maker's alone.
std::string shareLikeRadioPort(const std::string& terminalPath, const std::string& radioPath);
