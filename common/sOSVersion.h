#pragma once
// The operating-system version record by which the programs choose their
// platform behaviour. On Linux the platform is always the NT family (1); the
// version numbers come from the kernel release that uname reports.

#include <cstdint>
#include <string_view>

struct sOSVersion {
    static constexpr std::int32_t kPlatformWin9x = 0;
    static constexpr std::int32_t kPlatformNT = 1;
    static constexpr std::int32_t kPlatformWin32s = 2;

    // Filled from uname(2); see the release constructor.
    sOSVersion();

    // Filled from a kernel release text such as "6.1.0-18-amd64": major and
    // minor are its first two dotted numbers, build the third (the patch
    // level); a number that is missing or unreadable is 0. Platform is NT.
    explicit sOSVersion(std::string_view release);

    std::int32_t m_Major = 0;
    std::int32_t m_Minor = 0;
    std::int32_t m_Platform = kPlatformNT;
    std::int32_t m_Build = 0;
};
