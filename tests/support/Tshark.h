#pragma once

#include <string>

// tshark as every test starts it: with the build's civ.lua and none of the Lua plugins,
// profiles or settings that the machine or its user have installed (a package's civ.lua
// among them). Run as root, Wireshark reads its global plugin folder whatever the environment
// names, so root runs it as the unprivileged user (see unprivilegedUser), for whom
// WIRESHARK_PLUGIN_DIR names that folder; the personal folders are in a home of its own. The
// files it reads and writes are that user's to open.
struct TsharkOptions {
    // A home of the test's own (its .config/wireshark and .local/lib/wireshark/plugins)
    // instead of an empty one.
    std::string home;
    // The build's civ.lua, given with -X lua_script:; without it, only what home holds.
    bool dissector = true;
    // Where it finds its extcap programs.
    std::string extcapFolder;
};

// The start of a shell command line that runs tshark so; tshark's own arguments follow it.
std::string tshark(const TsharkOptions& options = {});

// The build's civ.lua, as the tshark above loads it: a copy that the unprivileged user may read.
std::string buildDissector();
