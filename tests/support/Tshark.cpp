#include "Tshark.h"

#include "Files.h"
#include "MonitorProcess.h"

#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This test process's folder for tshark: an empty global plugin folder, an empty home, and
// the copy of civ.lua, all open to the unprivileged user.
const std::string& folder() {
    static const std::string made = [] {
        const std::string path = temporaryPath("wireshark");
        for (const std::string& each : {path, path + "/plugins", path + "/home"}) {
            mkdir(each.c_str(), 0755);
            chmod(each.c_str(), 0755);  // whatever the umask
        }
        std::ifstream in(VESTREL_CIV_LUA, std::ios::binary);
        if (!in) throw std::runtime_error("no civ.lua at " VESTREL_CIV_LUA);
        const std::string copy = path + "/civ.lua";
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
        chmod(copy.c_str(), 0644);
        return path;
    }();
    return made;
}

}  // namespace

std::string buildDissector() { return folder() + "/civ.lua"; }

std::string tshark(const TsharkOptions& options) {
    const std::string home = options.home.empty() ? folder() + "/home" : options.home;
    std::string command;
    if (geteuid() == 0) {
        const std::string user = std::to_string(unprivilegedUser());
        command += "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
    }
    // Variables that would name other folders than these go.
    command += "env -u WIRESHARK_CONFIG_DIR -u WIRESHARK_DATA_DIR -u WIRESHARK_RUN_FROM_BUILD_DIRECTORY";
    command += " HOME=" + quoted(home) + " XDG_CONFIG_HOME=" + quoted(home + "/.config");
    command += " WIRESHARK_PLUGIN_DIR=" + quoted(folder() + "/plugins");
    if (!options.extcapFolder.empty()) command += " WIRESHARK_EXTCAP_DIR=" + quoted(options.extcapFolder);
    command += " tshark ";
    if (options.dissector) command += "-X lua_script:" + quoted(buildDissector()) + " ";
    return command;
}
