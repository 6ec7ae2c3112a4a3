/*
 * Loads the scrambler's key and phrase from a settings file in the machine folder, writing a file
 * of default values first when none exists. The text is parsed strictly line by line, and every
 * problem throws a ktException whose message names the path. GetScramblerSettings loads once per
 * process and hands out the same settings after that.
 */
#include "common/ktScramblerSettings.h"

#include "common/ktException.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kFileName = "scrambler.conf";
constexpr std::string_view kKeyName = "password_key";
constexpr std::string_view kPhraseName = "scrambler_phrase";

ktException Failure(const std::string& path, const std::string& what)
{
    return ktException("Scrambler settings " + path + ": " + what);
}

std::string DefaultFileText()
{
    return "# Password scrambler settings. Stored passwords scrambled under other\n"
           "# values cannot be read back: keep this file with the registry.\n" +
           std::string(kKeyName) + "=" + std::string(kDefaultPasswordKey) + "\n" + std::string(kPhraseName) + "=" +
           std::string(kDefaultScramblerPhrase) + "\n";
}

// Writes the defaults to a temporary name and renames it into place, so a
// reader never sees half a file.
void CreateDefaultFile(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A path without a folder part skips the folder step.
    if (!folder.empty() && !platform::EnsureDir(folder, 0700))
        throw Failure(path, "cannot create the folder: " + platform::ErrnoText());
    const auto result = platform::ReplaceFileAtomically(path, DefaultFileText(), 0600);
    // The message tells whether writing or creating the file failed, followed by the platform's
    // reason.
    if (!result)
        throw Failure(path,
                      (result.code == platform::FileStep::Write ? "cannot write: " : "cannot create: ") + result.text);
}

std::string ReadFile(const std::string& path)
{
    std::string text;
    if (const platform::FileStatus read = platform::ReadWholeFile(path, text, kMaxScramblerFileSize); !read) {
        // ReadWholeFile reports a file above kMaxScramblerFileSize as EFBIG, and that case gets
        // its own message.
        if (read.error == EFBIG)
            throw Failure(path, "file is larger than " + std::to_string(kMaxScramblerFileSize) + " bytes");
        throw Failure(path, "cannot read: " + read.text);
    }
    return text;
}

bool IsSmallLetters(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool IsPrintableAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

ktScramblerSettings Parse(const std::string& path, std::string_view text)
{
    ktScramblerSettings settings;
    bool haveKey = false;
    bool havePhrase = false;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // When the last line has no newline, find gives npos and the rest of the text is consumed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Lines are counted before blank and comment lines are skipped, so the numbers in messages
        // match the file's own lines.
        ++lineNumber;
        // CRLF files parse the same as LF files.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // Nothing is trimmed. The name is everything before the first '=', so "password_key = x"
        // is the unknown setting "password_key ". The value, however, may itself contain '='.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            throw Failure(path, where + "expected name=value");
        const std::string_view name = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (name == kKeyName) {
            // Each setting may appear only once; a repeat throws even when it has the same value.
            if (haveKey)
                throw Failure(path, where + "password_key given twice");
            if (value.size() != kPasswordKeyLength || !IsSmallLetters(value))
                throw Failure(path, where + "password_key must be 52 small letters a to z");
            settings.m_PasswordKey = value;
            haveKey = true;
        } else if (name == kPhraseName) {
            if (havePhrase)
                throw Failure(path, where + "scrambler_phrase given twice");
            if (value.size() != kScramblerPhraseLength || !IsPrintableAscii(value))
                throw Failure(path, where + "scrambler_phrase must be 33 printable ASCII characters");
            settings.m_ScramblerPhrase = value;
            havePhrase = true;
        } else {
            throw Failure(path, where + "unknown setting \"" + std::string(name) + "\"");
        }
    }
    // Both settings are required, so a file holding only comments fails here.
    if (!haveKey)
        throw Failure(path, "password_key is missing");
    if (!havePhrase)
        throw Failure(path, "scrambler_phrase is missing");
    return settings;
}

} // namespace

std::string ScramblerSettingsPath()
{
    return platform::MachineDir() + "/" + std::string(kFileName);
}

ktScramblerSettings LoadScramblerSettings(const std::string& path)
{
    struct stat status {};
    // lstat does not follow links. Only a path with nothing at all, not even a dangling link,
    // counts as missing and gets the default file. Any other lstat error throws.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            throw Failure(path, "cannot read: " + platform::ErrnoText());
        CreateDefaultFile(path);
    }
    // A freshly created file is read and parsed like any other, so the defaults pass through the
    // same checks.
    return Parse(path, ReadFile(path));
}

const ktScramblerSettings& GetScramblerSettings()
{
    // The local static is initialised once, even across threads. When loading throws, the
    // initialisation does not complete, and the next call tries again.
    static const ktScramblerSettings settings = LoadScramblerSettings(ScramblerSettingsPath());
    return settings;
}
