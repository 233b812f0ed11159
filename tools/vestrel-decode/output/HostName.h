#pragma once

#include <string>

// This machine's name, the station's name unless the user gives one; empty when unknown.
std::string hostName();
