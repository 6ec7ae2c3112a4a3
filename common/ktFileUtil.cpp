/*
 * Finds directory entries by a wildcard pattern and reads file status. MatchWildcard walks pattern
 * and name together and backtracks only to the last "*" seen. MatchesPattern adds the rule that
 * ".*" also takes names without a dot. ListFolder splits the pattern into a folder and a name
 * pattern, filters the entries by pattern and by type, and sorts the result.
 */
#include "common/ktFileUtil.h"

#include "common/ktText.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

namespace {

// Wildcard match of a whole name: "*" any run, "?" one character, letters
// compared without regard to ASCII case.
bool MatchWildcard(std::string_view pattern, std::string_view name)
{
    // Example: "a*c" against "abcc": the "*" first takes "b", the "c" then matches the third
    // character, and when the name goes on past the pattern's end the "*" takes one more character
    // and the last "c" matches the final one.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ToLowerAscii(pattern[p]) == ToLowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" takes "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool MatchesPattern(std::string_view pattern, std::string_view name)
{
    if (MatchWildcard(pattern, name))
        return true;
    // As in Windows file searches, "x.*" also takes "x" (so "*.*" takes every name).
    return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
           MatchWildcard(pattern.substr(0, pattern.size() - 2), name);
}

} // namespace

bool FileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::uint32_t GetFileLength(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    // Only the low 32 bits are kept: a file of 4 GiB plus 10 bytes gives 10.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size) & 0xFFFFFFFFu);
}

bool ListFolder(std::vector<std::string>& names, const std::string& pattern, bool folders)
{
    names.clear();
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
    const std::string_view namePattern =
        slash == std::string::npos ? std::string_view(pattern) : std::string_view(pattern).substr(slash + 1);

    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return false;
    // The iterator never yields "." and "..", so they are matched here by hand; they count toward
    // the result but are never listed.
    bool anyMatch = MatchesPattern(namePattern, ".") || MatchesPattern(namePattern, "..");
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (MatchesPattern(namePattern, name)) {
            anyMatch = true;
            std::error_code typeError;
            // An entry whose type cannot be read counts as a non-folder, since is_directory
            // returns false on error.
            if (it->is_directory(typeError) == folders)
                names.push_back(std::move(name));
        }
    }
    // An error part way through discards the partial list rather than returning an incomplete one.
    if (ec) {
        names.clear();
        return false;
    }
    std::sort(names.begin(), names.end());
    return anyMatch;
}

void ToCsvSeparators(std::string& text)
{
    // Each character is changed at most once, so "1,5;2" becomes "1.5,2" and not "1.5.2".
    for (char& c : text) {
        if (c == ',')
            c = '.';
        else if (c == ';')
            c = ',';
    }
}
