// A real dial-up link: pppd dials a peer whose connection is a second pppd
// on a pty, inside a network and mount namespace of the test's own (so the
// peer file, pppd's pidfiles and the link's interface never touch the
// machine). The test runs its own program again under unshare(1) for that;
// where the machine has no pppd, no PPP driver or no right to make the
// namespaces, it skips and says why.

#include "platform/dialup/Dialup.h"
#include "platform/files/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr const char* kInside = "ZELMOR_PPP_PAIR_INSIDE";
constexpr const char* kEntry = "zelmor-pair";

// Why no PPP link can be made here; "" when it can.
std::string PppUnavailable(const std::filesystem::path& scratch)
{
    if (::access("/usr/sbin/pppd", X_OK) != 0)
        return "pppd is not installed (Debian package ppp)";
    if (::access("/usr/bin/unshare", X_OK) != 0)
        return "unshare is not installed (Debian package util-linux)";
    // The PPP channel device (/dev/ppp, major 108): pppd makes it when it is
    // missing, so a device node of our own tells whether the kernel drives it.
    const std::string node = scratch / "ppp";
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(108, 0)) != 0)
        return "cannot make a PPP device node: " + platform::ErrnoText();
    const platform::UniqueFd device(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!device.Valid())
        return "the kernel offers no PPP driver (opening the PPP device: " + platform::ErrnoText() + ")";
    return {};
}

TEST(PppPair, DialCheckAndHangUpARealLink)
{
    if (std::getenv(kInside) != nullptr)
        GTEST_SKIP() << "runs inside the namespaces only";
    TempDir dir;
    if (const std::string reason = PppUnavailable(dir.Path()); !reason.empty())
        GTEST_SKIP() << reason;
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    setenv(kInside, "1", 1);
    const RunResult inside =
        RunProgram({"unshare", "--net", "--mount", "--", self, "--gtest_filter=PppPair.Inside"}, dir / "inside.log");
    unsetenv(kInside);
    if (inside.output.starts_with("unshare:"))
        GTEST_SKIP() << "cannot make the namespaces: " << TailOf(inside.output, 400);
    EXPECT_EQ(inside.exitCode, 0) << TailOf(inside.output);
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << TailOf(inside.output);
}

TEST(PppPair, Inside)
{
    if (std::getenv(kInside) == nullptr)
        GTEST_SKIP() << "part of DialCheckAndHangUpARealLink";
    // Private copies of the folders pppd reads and writes.
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << platform::ErrnoText();
    for (const char* folder : {"/etc/ppp", "/run"})
        ASSERT_EQ(::mount("tmpfs", folder, "tmpfs", 0, "mode=0755"), 0) << folder << ": " << platform::ErrnoText();
    std::filesystem::create_directories("/etc/ppp/peers");
    TempDir dir;
    ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}, dir / "ip.log").exitCode, 0);
    // The answering side runs on the pty that the dialling pppd opens.
    std::ofstream(std::string("/etc/ppp/peers/") + kEntry)
        << "pty \"/usr/sbin/pppd notty local noauth nodefaultroute nodetach 10.99.0.1:10.99.0.2\"\n"
        << "local\nnoauth\nnodefaultroute\nnoipdefault\n10.99.0.2:10.99.0.1\n";

    platform::DialupLink link;
    const platform::DialupStatus dialled = platform::Dial({kEntry, "", "", 30000}, link);
    ASSERT_TRUE(dialled) << dialled.text;
    EXPECT_TRUE(platform::LinkConnected(link));
    const std::vector<std::string> active = platform::ListActiveConnections();
    EXPECT_NE(std::find(active.begin(), active.end(), kEntry), active.end());
    const platform::DialupStatus hungUp = platform::HangUp(link);
    ASSERT_TRUE(hungUp) << hungUp.text;
    EXPECT_TRUE(platform::ListActiveConnections().empty());
}

} // namespace
