#include "Wine.h"

#include <cstdio>
#include <cstdlib>

const std::string& wineProgram() {
    static const std::string program = VESTREL_WINE;
    return program;
}

const std::string& wineRun() {
    static const std::string run = VESTREL_WINE_RUN;
    return run;
}

const std::string& winePrefix() {
    static const std::string prefix = VESTREL_WINE_PREFIX;
    return prefix;
}

namespace {

void wineServer(const char* what, const std::string& display = "") {
    const std::string command = (display.empty() ? "" : "DISPLAY='" + display + "' ") + "'" VESTREL_WINE_SERVER "' " + what +
                                " '" + winePrefix() + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not %s the Wine server of %s\n", what, winePrefix().c_str());
}

}  // namespace

WineServer::WineServer(const std::string& display) { wineServer("start", display); }
WineServer::~WineServer() { wineServer("stop"); }
