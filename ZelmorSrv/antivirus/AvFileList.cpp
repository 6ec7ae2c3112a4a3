/*
 * Builds, reads and compares the antivirus file lists. ListAvFiles walks the antivirus folder into
 * a list whose file elements carry the CRC-32 of their bytes, written by CrcText. AvListFiles
 * turns a list into a map of path to CRC, and AvListDifference finds what one list holds that
 * another lacks or lists with another CRC. AvFolderMatchesList checks the files on disk against a
 * list. ParseCrc reads every CRC value back, so the signed text CrcText writes and an unsigned
 * spelling of the same number both match the same file.
 */
#include "ZelmorSrv/antivirus/AvFileList.h"

#include "common/ktXML_FileList.h"
#include "platform/files/Files.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

// Bytes read per step of the CRC.
constexpr std::size_t kCrcBlock = 64 * 1024;

// Casts to a signed 32-bit number before printing, so 0x80000000 becomes "-2147483648"; ParseCrc
// takes that form back.
std::string CrcText(std::uint32_t crc)
{
    return std::to_string(static_cast<std::int32_t>(crc));
}

// The CRC a list value names; false for anything but a whole 32-bit number.
bool ParseCrc(const std::string& value, std::uint32_t& crc)
{
    // Reads into 64 bits so both spellings fit: "-1" and "4294967295" both give 0xFFFFFFFF after
    // the cast below.
    std::int64_t number = 0;
    const char* end = value.data() + value.size();
    // An empty string, a bare sign or any trailing text makes from_chars fail or leaves `rest`
    // short of `end`, so the value is refused.
    const auto [rest, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || rest != end || number < INT32_MIN || number > UINT32_MAX)
        return false;
    // A negative number wraps modulo 2^32 here, which is how CrcText's signed text maps back to
    // the CRC.
    crc = static_cast<std::uint32_t>(number);
    return true;
}

// The first child whose name equals `name` exactly; null when there is none.
const ktXML_Element* FindChild(const ktXML_Element& folder, const std::string& name)
{
    for (const auto& child : folder.GetChildren())
        if (child->GetName() == name)
            return child.get();
    return nullptr;
}

// Adds to `out` what `first` (a folder element) holds and `second` lacks or
// holds with another value; true when it added anything.
bool AddDifference(const ktXML_Element& first, const ktXML_Element* second, ktXML_Element& out)
{
    bool added = false;
    for (const auto& child : first.GetChildren()) {
        const ktXML_Element* other = second ? FindChild(*second, child->GetName()) : nullptr;
        // An empty value marks a folder; any other value is a file's CRC.
        const bool isFolder = child->GetValue().empty();
        if (!isFolder) {
            std::uint32_t mine = 0;
            std::uint32_t theirs = 0;
            // A file counts as unchanged only when the other side has a file of that name and both
            // values parse to the same CRC; a value that does not parse always counts as
            // different.
            const bool same = other && !other->GetValue().empty() && ParseCrc(child->GetValue(), mine) &&
                              ParseCrc(other->GetValue(), theirs) && mine == theirs;
            if (!same) {
                out.AddChild(ktXML_Element(child->GetName(), child->GetValue()));
                added = true;
            }
            continue;
        }
        ktXML_Element folder(child->GetName());
        // A same-named file on the other side is not taken for the folder, so the folder is then
        // treated as missing there.
        const ktXML_Element* otherFolder = other && other->GetValue().empty() ? other : nullptr;
        // The recursion runs first in every case, so a folder missing from `second` is copied with
        // all its entries (each then differs); a folder on both sides is added only when something
        // inside it differs.
        if (AddDifference(*child, otherFolder, folder) || otherFolder == nullptr) {
            out.AddChild(std::move(folder));
            added = true;
        }
    }
    return added;
}

} // namespace

std::uint32_t FileCrc32(const std::string& path)
{
    // An unopenable file and a read error both give 0, the same value the CRC of an empty file
    // has.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return 0;
    std::vector<unsigned char> block(kCrcBlock);
    // zlib's initial value; each block then extends the running CRC, so the result equals one
    // crc32 over the whole file.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const ssize_t got = ::read(fd.Get(), block.data(), block.size());
        // A read interrupted by a signal is retried; any other error gives up with 0.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        crc = crc32(crc, block.data(), static_cast<uInt>(got));
    }
    return static_cast<std::uint32_t>(crc);
}

void ListAvFiles(const std::string& baseFolder, const std::string& subfolder, ktXML_Element& folder,
                 std::uint32_t& checksum)
{
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::path(baseFolder) / subfolder;
    // A listing error, at the start or part-way, ends the loop and keeps what was gathered; an
    // entry whose type cannot be read is neither file nor folder and is left out.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->path().filename().string().starts_with('.'))
            continue;
        if (it->is_directory(ignored))
            folders.push_back(it->path().filename().string());
        else if (it->is_regular_file(ignored))
            files.push_back(it->path().filename().string());
    }
    // Sorting makes the list and the order of the CRC additions the same on every run, whatever
    // order the file system lists in.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : files) {
        const std::uint32_t crc = FileCrc32((path / name).string());
        folder.AddChild(ktXML_Element(name, CrcText(crc)));
        // Unsigned addition, so the sum wraps modulo 2^32.
        checksum += crc;
    }
    for (const std::string& name : folders) {
        // An empty value marks the element as a folder; the reference AddChild returns lets the
        // recursion fill the element already in the tree.
        ktXML_Element& child = folder.AddChild(ktXML_Element(name, std::string()));
        // Paths are joined with "/", so a nested folder is listed as, for example, "AV/sub".
        std::string inner = subfolder;
        inner += "/";
        inner += name;
        ListAvFiles(baseFolder, inner, child, checksum);
    }
}

ktXML_Document NewAvList()
{
    ktXML_Document list{ktXML_Element{kAvListRoot}};
    list.AddChild(ktXML_Element(kAvFolder, std::string()));
    return list;
}

ktXML_Document ListAvFolder(const std::string& programFolder)
{
    ktXML_Document list = NewAvList();
    std::uint32_t checksum = 0;
    // The summed CRCs are not used by this function.
    ListAvFiles(programFolder, kAvFolder, *list.FindElement(kAvFolder), checksum);
    return list;
}

bool AvListFiles(const ktXML_Element& list, std::map<std::string, std::uint32_t>& files, std::string& why)
{
    // The "AV" element is required before the walk, so a true result with an empty map means an
    // "AV" element without files.
    if (list.FindElement(std::string(kAvListRoot) + "/" + kAvFolder) == nullptr) {
        why = "the list has no antivirus folder";
        return false;
    }
    // WalkFileList reports each name it would not turn into a path; the first is given as the
    // reason.
    const ktXML_FileListWalk walk = WalkFileList(list, kAvListRoot, kAvFolder);
    if (!walk.refused.empty()) {
        why = "the list names " + walk.refused.front() +
              ", which is no plain name in its folder (empty, hidden, a path or \"..\")";
        return false;
    }
    for (const ktXML_FileListEntry& entry : walk.entries) {
        if (entry.IsFolder())
            continue;
        std::uint32_t crc = 0;
        if (!ParseCrc(entry.element->GetValue(), crc)) {
            why = "the list gives " + entry.path + " no CRC";
            return false;
        }
        // Two entries with the same path keep the CRC of the later one.
        files[entry.path] = crc;
    }
    return true;
}

std::unique_ptr<ktXML_Element> AvListDifference(const ktXML_Element& first, const ktXML_Element& second)
{
    const std::string av = std::string(kAvListRoot) + "/" + kAvFolder;
    const ktXML_Element* mine = first.FindElement(av);
    if (mine == nullptr)
        return nullptr;
    auto difference = std::make_unique<ktXML_Element>(kAvListRoot);
    ktXML_Element folder(kAvFolder, std::string());
    // When `second` has no "AV" element, every entry of `first` counts as different and is
    // returned.
    if (!AddDifference(*mine, second.FindElement(av), folder))
        return nullptr;
    difference->AddChild(std::move(folder));
    return difference;
}

bool AvFolderMatchesList(const ktXML_Element& list, const std::string& programFolder, std::string& why)
{
    std::map<std::string, std::uint32_t> listed;
    if (!AvListFiles(list, listed, why))
        return false;
    for (const auto& [path, crc] : listed) {
        std::error_code error;
        // List paths begin with "AV/" without a leading slash, so `programFolder` must end with
        // "/". The map iterates in path order, so the reported difference is the alphabetically
        // first.
        if (!std::filesystem::is_regular_file(programFolder + path, error)) {
            why = path + " is missing";
            return false;
        }
        if (FileCrc32(programFolder + path) != crc) {
            why = path + " does not match its CRC";
            return false;
        }
    }
    return true;
}
