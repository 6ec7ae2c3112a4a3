/*
 * Fills the OS version record from the kernel release text, reading at most three dotted numbers.
 */
#include "common/sOSVersion.h"

#include <charconv>
#include <sys/utsname.h>

namespace {

std::string_view KernelRelease(utsname& name)
{
    if (::uname(&name) != 0)
        return {};
    return name.release;
}

} // namespace

sOSVersion::sOSVersion()
{
    // The returned view points into `name`, so `name` must live until the delegated parse has run.
    utsname name{};
    *this = sOSVersion(KernelRelease(name));
}

sOSVersion::sOSVersion(std::string_view release)
{
    std::int32_t* fields[] = {&m_Major, &m_Minor, &m_Build};
    const char* p = release.data();
    const char* end = release.data() + release.size();
    for (std::int32_t* field : fields) {
        auto [next, ec] = std::from_chars(p, end, *field);
        if (ec != std::errc()) {
            *field = 0;
            break;
        }
        // A field not followed by a dot ends the parse: "6.1.0-18" gives 6, 1, 0, and "6.1" leaves
        // build at 0.
        if (next == end || *next != '.')
            break;
        p = next + 1;
    }
}
