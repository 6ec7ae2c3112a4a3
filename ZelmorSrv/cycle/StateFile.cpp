#include "ZelmorSrv/cycle/StateFile.h"

#include "platform/files/Files.h"

namespace {

// State files hold addresses and subjects of the company's mail.
constexpr unsigned kStateFileMode = 0600;

} // namespace

bool WriteStateFile(const std::string& name, const ktArchive& archive)
{
    return static_cast<bool>(platform::ReplaceFileAtomically(name, archive.Bytes(), kStateFileMode));
}

std::optional<ktArchive> ReadStateFile(const std::string& name)
{
    std::string bytes;
    if (!platform::ReadWholeFile(name, bytes, kMaxStateFileBytes))
        return std::nullopt;
    return ktArchive::ForLoading(std::move(bytes));
}
