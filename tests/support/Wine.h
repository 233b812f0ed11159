#pragma once

#include <string>

// Wine for the suites that run the Windows build.
// wine as the build found it; empty when Wine is not installed.
const std::string& wineProgram();
// The wrapper that runs a Windows program in a prefix: wine-run PREFIX PROGRAM ARGUMENTS.
const std::string& wineRun();
// The prefix that the wine tests make and the other Wine suites use.
const std::string& winePrefix();

// One Wine server for the prefix from construction to destruction (cmake/wine-server), so that
// programs started one after another never join a server on its way out. Made after any other
// server of the prefix has ended; ended, with whatever still runs in the prefix, on destruction.
// Its programs' windows go to display (an X display name), if one is given: Wine's desktop
// keeps the display that the server's first program had.
class WineServer {
public:
    explicit WineServer(const std::string& display = "");
    ~WineServer();
    WineServer(const WineServer&) = delete;
    WineServer& operator=(const WineServer&) = delete;
};
