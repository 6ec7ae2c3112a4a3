/*
 * Works out the folders the programs use from environment variables, the running executable's own
 * path and the password database, without guessing. FindProgramDir tries ZELMOR_HOME first, then a
 * folder file next to the executable, then the executable's own folder. ProgramDir is the same
 * look-up but throws on failure. Failures come back as a PathResult that carries text and errno.
 * EnsureDir creates a missing folder chain one parent at a time.
 */
#include "platform/paths/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// An unset or empty variable gives an empty text, which callers take as "not set". Trailing
// slashes are trimmed but a lone "/" is kept, so "/srv/z//" becomes "/srv/z".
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

// Read from the installed folder file: one absolute folder on its first line.
constexpr std::size_t kMaxFolderFileBytes = 4096;

// The program folder that the install gave the programs beside `programDir`:
// nothing when they were not installed (no folder file, as in the build tree).
std::optional<PathResult> InstalledProgramDir(const std::filesystem::path& programDir)
{
    const std::filesystem::path file = programDir / ZELMOR_INSTALLED_FOLDER_FILE;
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    // Only the first kMaxFolderFileBytes bytes are read. The resize keeps just what was actually
    // read, and substr keeps the whole text when it has no newline. For example, "/opt/z/\nrest"
    // becomes "/opt/z".
    std::string folder(kMaxFolderFileBytes, '\0');
    in.read(folder.data(), static_cast<std::streamsize>(folder.size()));
    folder.resize(static_cast<std::size_t>(in.gcount()));
    folder = folder.substr(0, folder.find('\n'));
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // A present file with an empty or relative first line is reported as an error, not as nullopt.
    // FindProgramDir then returns this failure instead of falling back to the executable's folder.
    if (!folder.starts_with('/'))
        return PathResult(
            PathStatus{PathCode::NoProgramFile, "the program folder is not known: " + file.lexically_normal().string() +
                                                    " does not name an absolute folder"});
    return PathResult(folder);
}

} // namespace

PathResult ProgramFile()
{
    std::error_code ec;
    // On Linux this link names the executable's full path, even when it was started by a relative
    // name.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return PathStatus{PathCode::NoProgramFile,
                          "the program's own path cannot be read from /proc/self/exe: " + ec.message(), ec.value()};
    return path.string();
}

PathResult FindProgramDir()
{
    if (std::string home = FromEnv("ZELMOR_HOME"); !home.empty()) {
        // A relative folder is taken from where the program was started, once:
        // every path built from it must name the same folder.
        std::error_code ec;
        // When absolute() fails, the relative text is used exactly as given.
        const auto absolute = std::filesystem::absolute(home, ec);
        return ec ? home : absolute.string();
    }
    PathResult program = ProgramFile();
    if (!program) {
        PathStatus failure = program.error();
        // The code and errno of the /proc failure are kept, and the text is prefixed so that it
        // names both sources that were tried.
        failure.text = "the program folder is not known: ZELMOR_HOME is not set and " + failure.text;
        return failure;
    }
    const std::filesystem::path programDir = std::filesystem::path(*program).parent_path();
    // When the folder file exists, its folder or its error wins over the executable's folder.
    if (std::optional<PathResult> installed = InstalledProgramDir(programDir))
        return *installed;
    return programDir.string();
}

std::string ProgramDir()
{
    PathResult folder = FindProgramDir();
    if (!folder)
        throw std::runtime_error(folder.error().text);
    return *folder;
}

std::string MachineDir()
{
    if (std::string dir = FromEnv("ZELMOR_MACHINE_DIR"); !dir.empty())
        return dir;
    return "/var/lib/zelmor";
}

// This reads the same variable as MachineDir, so setting it puts machine-wide files and run files
// in one folder.
std::string RunDir()
{
    if (std::string dir = FromEnv("ZELMOR_MACHINE_DIR"); !dir.empty())
        return dir;
    return "/run/zelmor";
}

PathResult ProgramBeside(const std::string& name)
{
    PathResult program = ProgramFile();
    if (!program)
        return program;
    // The name is joined without checking that such a file exists.
    return (std::filesystem::path(*program).parent_path() / name).string();
}

PathResult UserHomeDir()
{
    if (std::string home = FromEnv("HOME"); !home.empty())
        return home;
    return HomeOfUser(::getuid());
}

PathResult HomeOfUser(uid_t uid)
{
    // sysconf returns -1 when it has no size to suggest, and 1024 bytes is used then. Each ERANGE
    // doubles the buffer: 1024, 2048, 4096 and so on.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    const std::string user = "user " + std::to_string(uid);
    if (error != 0)
        return PathStatus{PathCode::NoHomeFolder,
                          "HOME is not set and the home folder of " + user +
                              " cannot be read from the password database: " + std::generic_category().message(error),
                          error};
    // An unknown uid makes getpwuid_r return 0 with `found` null. A relative home folder is
    // refused in the same way.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return PathStatus{PathCode::NoHomeFolder,
                          "HOME is not set and " + user + " has no home folder in the password database", 0};
    return std::string(found->pw_dir);
}

bool EnsureDir(const std::string& path, unsigned mode)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // Parents are created first, recursively, and always with 0755; only `path` itself gets
    // `mode`, minus the umask that mkdir applies. The test `parent != path` ends the recursion at
    // "/", whose parent is itself. A relative name such as "a" has an empty parent and stops
    // there.
    if (!parent.empty() && parent != path && !EnsureDir(parent.string(), 0755))
        return false;
    // EEXIST counts as success, for example when the folder was created between the check above
    // and this mkdir.
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}

} // namespace platform
