/*
 * Checks that the version parser reads up to three leading dot-separated numbers of a kernel
 * release string, stopping at the first non-digit and using 0 for missing or unreadable parts, and
 * that the platform is reported as the NT family.
 */
#include "common/sOSVersion.h"

#include <gtest/gtest.h>

TEST(sOSVersion, FromKernelRelease)
{
    struct Case {
        const char* release;
        int major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"4.19", 4, 19, 0},
        {"6", 6, 0, 0},
        {"", 0, 0, 0},
        {"x.y", 0, 0, 0},
        {"3.10.0abc", 3, 10, 0},
    };
    for (const Case& c : cases) {
        sOSVersion v(c.release);
        EXPECT_EQ(v.m_Major, c.major) << c.release;
        EXPECT_EQ(v.m_Minor, c.minor) << c.release;
        EXPECT_EQ(v.m_Build, c.build) << c.release;
        EXPECT_EQ(v.m_Platform, sOSVersion::kPlatformNT) << c.release;
    }
}

TEST(sOSVersion, RunningSystemIsNtFamily)
{
    sOSVersion v;
    EXPECT_EQ(v.m_Platform, sOSVersion::kPlatformNT);
    EXPECT_GE(v.m_Major, 2); // every kernel this builds on
}
