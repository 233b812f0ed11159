// The Wireshark tests on a machine with another civ.lua installed in Wireshark's global plugin
// folder, as a package of another build puts it: they start tshark with the build's civ.lua
// only, so they pass. The other copy is installed in a private mount namespace, where the
// tests run, so that no other tshark on the machine sees it.

#include "support/Files.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

// A dissector of the same name that says something else of every packet.
const char* const otherDissector = R"(local civ = Proto("civ", "CI-V")
function civ.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "CI-V"
    pinfo.cols.info = "civ.lua of another build"
end
)";

TEST(InstalledDissector, LeavesTheWiresharkTestsAsTheyAre) {
    if (!installed("tshark")) GTEST_SKIP() << "SKIPPED: tshark is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: mounting another civ.lua in a private mount namespace needs root";
    if (shell("unshare --mount true 2>&1").status != 0) {
        GTEST_SKIP() << "SKIPPED: unshare --mount is not permitted here: " << shell("unshare --mount true 2>&1").output;
    }
    const std::string standIn = temporaryPath("global-plugins");
    ASSERT_EQ(shell("rm -rf " + standIn + " && mkdir -p " + standIn).status, 0);
    std::ofstream(standIn + "/civ.lua") << otherDissector;

    // In the namespace: the stand-in folder over the global one, proven seen by a tshark
    // started as usual, then the Wireshark tests.
    const std::string script = writeFile("installed-dissector.sh",
        "global=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')\n"
        "mount --bind " + quoted(standIn) + " \"$global\" || exit 1\n"
        "echo \"installed: $(tshark -G plugins 2>/dev/null | grep -c \"$global/civ.lua\")\"\n"
        "exec " + quoted(VESTREL_WIRESHARK_TESTS) + " 2>&1\n");
    const ShellRun run = shell("unshare --mount sh " + script + " 2>&1");
    shell("rm -rf " + standIn);
    ASSERT_NE(run.output.find("installed: 1\n"), std::string::npos) << "the other civ.lua was not installed\n"
                                                                    << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[  FAILED  ]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
}

}  // namespace
