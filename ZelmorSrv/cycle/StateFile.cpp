#include "ZelmorSrv/cycle/StateFile.h"

#include "common/ktException.h"
#include "platform/files/Files.h"

#include <cerrno>

namespace {

// State files hold addresses and subjects of the company's mail.
constexpr unsigned kStateFileMode = 0600;

} // namespace

bool WriteStateFile(const std::string& name, const ktArchive& archive)
{
    return static_cast<bool>(platform::ReplaceFileAtomically(name, archive.Bytes(), kStateFileMode));
}

bool WriteStateFile(const std::string& name, const std::function<void(ktArchive&)>& write)
{
    return static_cast<bool>(platform::ReplaceFileAtomically(name, kStateFileMode, [&](int fd) {
        ktArchive archive =
            ktArchive::ForPassingOn([fd](std::string_view bytes) { return platform::WriteAll(fd, bytes); });
        try {
            write(archive);
            archive.Finish();
        } catch (const ktException&) {
            return false;
        }
        return true;
    }));
}

StateFileContent ReadStateFile(const std::string& name)
{
    std::string bytes;
    if (!platform::ReadWholeFile(name, bytes, kMaxStateFileBytes))
        return {std::nullopt, errno == ENOENT ? StateFileFault::Missing : StateFileFault::Unreadable};
    return {ktArchive::ForLoading(std::move(bytes)), StateFileFault::None};
}
