#include "PortHolders.h"

// Windows opens a port for one program only and does not say which has it.
std::vector<PortHolder> portHolders(const std::string&) { return {}; }

std::string describeHolders(const std::vector<PortHolder>&) { return {}; }
