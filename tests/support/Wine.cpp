#include "Wine.h"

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
