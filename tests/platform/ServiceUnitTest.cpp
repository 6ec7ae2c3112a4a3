// The confinement of the service unit: what systemd's own rating makes of
// the installed unit, and the areas a unit hides from the service it starts.

#include "platform/service/ServiceManager.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The figure the installed unit reaches with Debian 12's systemd (252).
constexpr double kInstalledUnitExposure = 2.1;

// Every exposure the installed unit keeps, and what it is kept for.
const std::set<std::string> kKeptExposures = {
    "RootDirectory=/RootImage=",                // the system's pppd, libraries and certificates
    "User=/DynamicUser=",                       // pppd runs only as root
    "PrivateDevices=",                          // pppd: /dev/ppp and the modem's line (DeviceAllow)
    "DeviceAllow=",                             // that list, and the clock read-only
    "CapabilityBoundingSet=~CAP_NET_ADMIN",     // pppd configures the ppp interface and routes
    "RestrictAddressFamilies=~AF_(INET|INET6)", // mail, DNS and administration
    "RestrictAddressFamilies=~AF_UNIX",         // systemd's notify socket, the journal, the live log
    "RestrictAddressFamilies=~AF_NETLINK",      // this machine's addresses
    "PrivateNetwork=",                          // the mail servers are elsewhere
    "IPAddressDeny=",                           // which ones the settings say, and they change
    "PrivateUsers=",                            // pppd needs root's capability on the host
    "ProcSubset=",                              // pppd reads the routing table in /proc/net
    "SystemCallFilter=~@privileged",            // pppd sets its user id before its connect script
};

// The unit that `cmake --install` writes for the default prefix.
std::string InstalledUnit()
{
    const auto unit = platform::ServiceUnitText({"/usr/local/sbin/ZelmorSrv", platform::kStateFolder, ""}, "Zelmor");
    return unit ? *unit : "";
}

bool HasLine(const std::string& text, const std::string& line)
{
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);)
        if (each == line)
            return true;
    return false;
}

TEST(ServiceUnit, SystemdRatesTheInstalledUnitSafe)
{
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    TempDir dir;
    std::ofstream(dir / "zelmor.service") << InstalledUnit();
    const RunResult rating = RunProgram(
        {"systemd-analyze", "security", "--offline=yes", "--no-pager", dir / "zelmor.service"}, dir / "rating.log");
    ASSERT_EQ(rating.exitCode, 0) << rating.output;

    std::set<std::string> kept;
    double exposure = 10;
    std::istringstream lines(rating.output);
    const std::string cross = "✗ ";
    const std::string overall = "Overall exposure level for zelmor.service: ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(cross)) {
            const std::string item = line.substr(cross.size());
            kept.insert(item.substr(0, item.find(' ')));
        }
        if (const auto at = line.find(overall); at != std::string::npos)
            exposure = std::stod(line.substr(at + overall.size()));
    }
    EXPECT_LE(exposure, kInstalledUnitExposure) << rating.output;
    EXPECT_EQ(kept, kKeptExposures) << rating.output;
}

// A folder of the service inside an area the unit hides: the service could
// neither start nor write there, so the area stays.
TEST(ServiceUnit, HidesOnlyAreasWithoutItsFolders)
{
    struct Case {
        platform::ServiceUnitFolders folders;
        const char* home;
        const char* tmp;
    };
    const Case cases[] = {
        {{"/usr/local/sbin/ZelmorSrv", "/var/lib/zelmor", ""}, "ProtectHome=yes", "PrivateTmp=yes"},
        {{"/home/ann/zelmor/build/ZelmorSrv", "/home/ann/zelmor/build", ""}, "ProtectHome=read-only", "PrivateTmp=yes"},
        {{"/usr/sbin/ZelmorSrv", "/var/lib/zelmor", "/root/machine"}, "ProtectHome=read-only", "PrivateTmp=yes"},
        {{"/opt/z/ZelmorSrv", "/tmp/zelmor", "/run/user/1000/z"}, "ProtectHome=read-only", "PrivateTmp=no"},
        {{"/opt/z/ZelmorSrv", "/var/tmp", ""}, "ProtectHome=yes", "PrivateTmp=no"},
        {{"/homes/ZelmorSrv", "/tmpfiles/zelmor", "/var/tmpx"}, "ProtectHome=yes", "PrivateTmp=yes"},
    };
    for (const Case& c : cases) {
        const auto unit = platform::ServiceUnitText(c.folders, "Zelmor");
        ASSERT_TRUE(unit) << c.folders.program;
        EXPECT_TRUE(HasLine(*unit, c.home)) << c.folders.programFolder << "\n" << *unit;
        EXPECT_TRUE(HasLine(*unit, c.tmp)) << c.folders.programFolder << "\n" << *unit;
    }
}

} // namespace
