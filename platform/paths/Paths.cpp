#include "platform/paths/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace platform {
namespace {

std::string FromEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return {};
    std::string text = value;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::string ProgramDir()
{
    std::error_code ec;
    if (std::string home = FromEnv("ZELMOR_HOME"); !home.empty()) {
        // A relative folder is taken from where the program was started, once:
        // every path built from it must name the same folder.
        const auto absolute = std::filesystem::absolute(home, ec);
        return ec ? home : absolute.string();
    }
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

std::string MachineDir()
{
    if (std::string dir = FromEnv("ZELMOR_MACHINE_DIR"); !dir.empty())
        return dir;
    return "/var/lib/zelmor";
}

std::string RunDir()
{
    if (std::string dir = FromEnv("ZELMOR_MACHINE_DIR"); !dir.empty())
        return dir;
    return "/run/zelmor";
}

std::string ProgramBeside(const std::string& name)
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? name : (exe.parent_path() / name).string();
}

bool EnsureDir(const std::string& path, unsigned mode)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && parent != path && !EnsureDir(parent.string(), 0755))
        return false;
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}

} // namespace platform
