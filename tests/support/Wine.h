#pragma once

#include <string>

// Wine for the suites that run the Windows build.
// wine as the build found it; empty when Wine is not installed.
const std::string& wineProgram();
// The wrapper that runs a Windows program in a prefix: wine-run PREFIX PROGRAM ARGUMENTS.
const std::string& wineRun();
// The prefix that the wine tests make and the other Wine suites use.
const std::string& winePrefix();
