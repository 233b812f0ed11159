// The packages as users get them: the Debian package lintian-clean, with what Debian expects
// where it expects it, and its programs run from a scratch root it was unpacked into; the
// manual pages clean under mandoc's lint; the Windows ZIP with its programs and licence.

#include "support/MonitorProcess.h"
#include "support/Files.h"
#include "support/PseudoTerminal.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string debian = VESTREL_DEB;
const std::string zip = VESTREL_ZIP;
const std::string sourceFolder = VESTREL_SOURCE_FOLDER;

// A command line's standard output and errors together, as a user at the terminal sees them.
ShellRun shown(const std::string& command) { return shell(command + " 2>&1"); }

// A source of the packages changed since this package was made, which it then says nothing
// of (a package left in the build folder by an earlier build); empty when there is none.
std::string sourceNewerThan(const std::string& package) {
    const ShellRun newer = shell("cd '" + sourceFolder + "' && find CMakeLists.txt CMakePresets.json README.md LICENSE cmake civ "
                                 "docs man packaging src tools wireshark -type f -newer '" + package +
                                 "' -print -quit 2>/dev/null");
    return newer.output.empty() ? "" : newer.output.substr(0, newer.output.find('\n'));
}

class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!exists(debian)) GTEST_SKIP() << "SKIPPED: no package at " << debian << " (cmake --workflow --preset package)";
        const std::string newer = sourceNewerThan(debian);
        if (!newer.empty()) {
            GTEST_SKIP() << "SKIPPED: the package at " << debian << " is older than " << newer
                         << " (cmake --workflow --preset package)";
        }
        if (!installed("dpkg-deb")) GTEST_SKIP() << "SKIPPED: dpkg-deb is not installed";
    }
};

TEST_F(DebianPackage, IsLintianClean) {
    if (!installed("lintian")) GTEST_SKIP() << "SKIPPED: lintian is not installed";
    const ShellRun lint = shown("lintian --display-level '>=warning' '" + debian + "' | grep -v '^running with root'");
    EXPECT_EQ(lint.output, "");
    EXPECT_EQ(shown("lintian '" + debian + "' >/dev/null 2>&1").status, 0);
}

TEST_F(DebianPackage, DeclaresWhatDebianExpects) {
    const std::string control = shown("dpkg-deb -f '" + debian + "'").output;
    for (const char* field : {"Package: vestrel\n", "Section: hamradio\n", "Architecture: amd64\n",
                              "Description: console monitor for the Icom CI-V bus\n Vestrel opens",
                              "Maintainer: "}) {
        EXPECT_NE(control.find(field), std::string::npos) << field << " in\n" << control;
    }
    const std::size_t depends = control.find("Depends: ");
    ASSERT_NE(depends, std::string::npos) << control;
    const std::string needs = control.substr(depends, control.find('\n', depends) - depends);
    EXPECT_NE(needs.find("libc6 (>= "), std::string::npos) << needs;
    EXPECT_NE(needs.find("libstdc++6 (>= "), std::string::npos) << needs;
    EXPECT_NE(needs.find("adduser"), std::string::npos) << needs;  // the service's user, made in postinst
    // The station's settings are the administrator's: dpkg keeps them on upgrade and asks.
    EXPECT_EQ(shown("dpkg-deb -I '" + debian + "' conffiles").output, "/etc/vestrel/station.conf\n");

    const std::string files = shown("dpkg-deb -c '" + debian + "'").output;
    for (const char* path : {"./usr/bin/vestrel\n", "./usr/bin/vestrel-decode\n", "./usr/bin/vestrel-sim\n",
                             "./usr/share/man/man1/vestrel.1.gz\n", "./usr/share/man/man1/vestrel-decode.1.gz\n",
                             "./usr/share/man/man1/vestrel-sim.1.gz\n", "./usr/share/doc/vestrel/copyright\n",
                             "./usr/share/doc/vestrel/changelog.gz\n", "./usr/share/doc/vestrel/README.md\n",
                             "./usr/share/doc/vestrel/docs/decode.md\n", "./usr/share/doc/vestrel/docs/page-flrig-first.png\n",
                             "./usr/bin/vestrel-capture\n", "./usr/share/man/man1/vestrel-capture.1.gz\n",
                             "./usr/bin/vestrel-hub\n", "./usr/share/man/man1/vestrel-hub.1.gz\n",
                             "./usr/lib/x86_64-linux-gnu/wireshark/plugins/civ.lua\n",
                             "./usr/share/wireshark/profiles/CI-V/colorfilters\n",
                             "./usr/share/wireshark/profiles/CI-V/preferences\n",
                             "./usr/lib/x86_64-linux-gnu/wireshark/extcap/vestrel-capture -> ../../../../bin/vestrel-capture\n",
                             "./lib/systemd/system/vestrel-station@.service\n", "./usr/libexec/vestrel/vestrel-station\n",
                             "./etc/vestrel/station.conf\n", "./usr/share/man/man8/vestrel-station.8.gz\n",
                             "./usr/lib/x86_64-linux-gnu/vestrel/vestrel-decode-serve.so\n",
                             "./usr/lib/x86_64-linux-gnu/vestrel/vestrel-decode-mqtt.so\n"}) {
        EXPECT_NE(files.find(path), std::string::npos) << path;
    }
    EXPECT_EQ(files.find("/usr/local"), std::string::npos);
}

TEST_F(DebianPackage, ProgramsAndPagesWorkFromAScratchRoot) {
    char made[] = "/tmp/vestrel-root-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string root = made;
    ASSERT_EQ(shown("dpkg-deb -x '" + debian + "' '" + root + "'").status, 0);
    EXPECT_NE(shown("cat '" + root + "/usr/share/doc/vestrel/copyright'").output.find("Copyright: 2026 the Vestrel developers"),
              std::string::npos);

    PseudoTerminal terminal;
    MonitorProcess::Options options;
    options.program = root + "/usr/bin/vestrel";
    MonitorProcess usage({}, terminal, options);
    const int status = usage.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 44) << status;
    EXPECT_EQ(usage.output(), "Quendal Vestrel program\nVestrel baudrate comPort#\nVestrel 9600 6\n");

    const std::string listing = root + "/capture.txt";
    std::ofstream(listing) << "FE FE 94 E0 03 FD \nFE FE E0 94 03 00 40 07 14 00 FD \n";
    options.program = root + "/usr/bin/vestrel-decode";
    MonitorProcess decoder({listing}, terminal, options);
    EXPECT_EQ(decoder.wait(), 0);
    EXPECT_EQ(decoder.output(), "E0 controller > 94 IC-7300: 03 read operating frequency\n"
                                "94 IC-7300 > E0 controller: 03 operating frequency 14.074.000 MHz\n");

    // The decoder's modules, found from where the program is: --serve serves the page, and
    // --mqtt gets as far as reading its URL.
    const std::string installedDecoder = "'" + root + "/usr/bin/vestrel-decode' ";
    const ShellRun served =
        shown("timeout --preserve-status -s INT 5 " + installedDecoder + "--serve 127.0.0.1:0 '" + listing + "'");
    EXPECT_EQ(served.status, 0) << served.output;
    EXPECT_NE(served.output.find("vestrel-decode: the picture of the bus is at http://127.0.0.1:"), std::string::npos)
        << served.output;
    const ShellRun published = shown(installedDecoder + "--mqtt http://broker '" + listing + "'");
    EXPECT_EQ(published.status, 2);
    EXPECT_EQ(published.output.rfind("vestrel-decode: --mqtt wants mqtt://", 0), 0u) << published.output;

    options.program = root + "/usr/bin/vestrel-capture";
    MonitorProcess capture({"--extcap-interfaces"}, terminal, options);
    EXPECT_EQ(capture.wait(), 0);
    EXPECT_NE(capture.output().find("interface {value=civ}"), std::string::npos) << capture.output();

    options.program = root + "/usr/bin/vestrel-sim";
    MonitorProcess simulator({"--help"}, terminal, options);
    EXPECT_EQ(simulator.wait(), 0);
    EXPECT_NE(simulator.output().find("--replay FILE"), std::string::npos);

    // The station's wrapper finds its settings beside it, installed with every one commented.
    const ShellRun station = shown("'" + root + "/usr/libexec/vestrel/vestrel-station' ttyUSB0");
    EXPECT_EQ(station.status, 78);
    EXPECT_EQ(station.output, "vestrel-station: neither BROKER nor N1MM is set in " + root +
                                  "/etc/vestrel/station.conf: nowhere to publish\n");

    if (installed("mandoc")) {
        for (const char* page : {"man1/vestrel.1.gz", "man1/vestrel-decode.1.gz", "man1/vestrel-sim.1.gz",
                                 "man1/vestrel-capture.1.gz", "man1/vestrel-hub.1.gz", "man8/vestrel-station.8.gz"}) {
            const ShellRun lint = shown("mandoc -T lint -W warning '" + root + "/usr/share/man/" + page + "'");
            EXPECT_EQ(lint.status, 0) << page << ": " << lint.output;
            EXPECT_EQ(lint.output, "") << page;
        }
    }
    shown("rm -rf '" + root + "'");
}

// systemd's own checks of the station's unit, as it is installed: an instance verifies without
// a word (systemd-analyze says nothing when all is well), and the sandboxing leaves little
// exposed. The scratch root holds this system's units, which the unit's dependencies name, and
// the package unpacked over them (the unit of an installed package is not this one).
TEST_F(DebianPackage, StationUnitVerifiesCleanWithItsSandboxing) {
    if (!installed("systemd-analyze")) GTEST_SKIP() << "SKIPPED: systemd-analyze is not installed";
    char made[] = "/tmp/vestrel-root-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string root = made;
    ASSERT_EQ(shown("mkdir -p '" + root + "/lib/systemd/system' && cp -a /lib/systemd/system/. '" + root +
                    "/lib/systemd/system/' && dpkg-deb -x '" + debian + "' '" + root + "'")
                  .status,
              0);
    // Its Documentation= pages are looked up where the package put them.
    const std::string man = installed("man") ? "MANPATH='" + root + "/usr/share/man' " : "";
    const std::string noMan = installed("man") ? "" : " --man=no";
    const ShellRun verify = shown(man + "systemd-analyze verify" + noMan + " --root='" + root +
                                  "' vestrel-station@ttyUSB0.service");
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.output, "");

    const ShellRun security = shown("systemd-analyze security --offline=yes --root='" + root +
                                    "' vestrel-station@ttyUSB0.service");
    const std::string overall = "Overall exposure level for vestrel-station@ttyUSB0.service: ";
    const std::size_t at = security.output.find(overall);
    ASSERT_NE(at, std::string::npos) << security.output;
    const double exposure = std::stod(security.output.substr(at + overall.size()));
    std::printf("systemd-analyze security: exposure %.1f of 10\n", exposure);
    EXPECT_LE(exposure, 2.0) << security.output;
    shown("rm -rf '" + root + "'");
}

// cmake --install BUILD --prefix DIR, as a user without root installs: everything goes under
// DIR, the station's unit and settings too, and the unit names the programs where they went.
// The wrapper installed there finds its settings there.
TEST(Install, EverythingGoesUnderThePrefixGivenAndTheUnitFollowsIt) {
    const std::string prefix = temporaryPath("prefix");
    const std::string configured = VESTREL_CONFIGURED_PREFIX;
    const std::string outside = configured + "/lib/systemd/system/vestrel-station@.service";
    const bool outsideBefore = exists(outside);
    shell("rm -rf " + quoted(prefix));
    const ShellRun install = shown("cmake --install " + quoted(VESTREL_BUILD_FOLDER) + " --prefix " + quoted(prefix));
    ASSERT_EQ(install.status, 0) << install.output;
    for (const std::string& line : lines(install.output)) {
        const std::size_t at = line.find(": /");
        if (line.rfind("-- ", 0) != 0 || at == std::string::npos) continue;
        EXPECT_EQ(line.compare(at + 2, prefix.size(), prefix), 0) << line;
    }
    EXPECT_EQ(exists(outside), outsideBefore) << outside;
    const std::string unitPath = prefix + "/lib/systemd/system/vestrel-station@.service";
    std::ifstream unitFile(unitPath);
    const std::string unit((std::istreambuf_iterator<char>(unitFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(unit.find("\nExecStart=" + prefix + "/libexec/vestrel/vestrel-station %i\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecStartPre=+" + prefix + "/libexec/vestrel/vestrel-release-port %i\n"), std::string::npos)
        << unit;
    EXPECT_TRUE(exists(prefix + "/etc/vestrel/station.conf"));
    EXPECT_TRUE(exists(prefix + "/libexec/vestrel/vestrel-release-port"));
    // Its settings, as installed, name nowhere to publish: the wrapper says so, naming them.
    const ShellRun wrapper = shown(quoted(prefix + "/libexec/vestrel/vestrel-station") + " ttyUSB0");
    EXPECT_NE(wrapper.output.find("neither BROKER nor N1MM is set in " + prefix + "/etc/vestrel/station.conf"),
              std::string::npos)
        << wrapper.output;
    shell("rm -rf " + quoted(prefix));
}

TEST(ManualPages, AreCleanUnderMandocLint) {
    if (!installed("mandoc")) GTEST_SKIP() << "SKIPPED: mandoc is not installed";
    for (const char* page : {"vestrel.1", "vestrel-decode.1", "vestrel-sim.1", "vestrel-capture.1", "vestrel-hub.1",
                             "vestrel-station.8"}) {
        const ShellRun lint = shown("mandoc -T lint -W warning '" + sourceFolder + "/man/" + page + "'");
        EXPECT_EQ(lint.status, 0) << page << ": " << lint.output;
        EXPECT_EQ(lint.output, "") << page;
        // Every section that Debian's own pages have.
        std::ifstream file(sourceFolder + "/man/" + page);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n",
                                    ".SH EXIT STATUS\n", ".SH EXAMPLES\n", ".SH SEE ALSO\n"}) {
            EXPECT_NE(text.find(section), std::string::npos) << page << " has no " << section;
        }
    }
}

TEST(WindowsZip, HoldsTheProgramsTheReadmeAndTheLicence) {
    if (!exists(zip)) GTEST_SKIP() << "SKIPPED: no ZIP at " << zip << " (cmake --workflow --preset windows-package)";
    const std::string newer = sourceNewerThan(zip);
    if (!newer.empty()) {
        GTEST_SKIP() << "SKIPPED: the ZIP at " << zip << " is older than " << newer
                     << " (cmake --workflow --preset windows-package)";
    }
    if (!installed("unzip")) GTEST_SKIP() << "SKIPPED: unzip is not installed";
    const std::string listing = shown("unzip -Z1 '" + zip + "'").output;
    for (const char* name : {"/vestrel.exe\n", "/vestrel-decode.exe\n", "/vestrel-capture.exe\n", "/vestrel-hub.exe\n", "/civ.lua\n",
                             "/wireshark-profile/CI-V/colorfilters\n", "/README.md\n", "/docs/station.md\n", "/LICENSE\n"}) {
        EXPECT_NE(listing.find(name), std::string::npos) << name << " in\n" << listing;
    }
    EXPECT_NE(shown("unzip -p '" + zip + "' '*/LICENSE'").output.find("MIT License"), std::string::npos);
}

}  // namespace
