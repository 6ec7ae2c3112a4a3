/*
 * Import checks the file size first, then reads every line into a local vector. It hands that
 * vector to the caller only after RefuseImport accepts the count. Every failure returns a
 * formatted message and leaves `entries` untouched. Export joins all entries into one text in
 * memory and appends it with a single WriteAll. An empty list still opens the file, and creates it
 * when it is missing.
 */
#include "configui/spam/WordListFile.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktText.h"
#include "config/ListLimits.h"
#include "platform/files/Files.h"

#include <fcntl.h>

#include <filesystem>
#include <system_error>

namespace {

// Adds the entries of one line of the reader, which ends lines at LF (CR LF)
// only: a lone CR ends an entry as well.
void AddEntries(std::string_view line, std::vector<std::string>& entries)
{
    while (true) {
        // "a\r \rb" gives "a" and "b"; the middle piece is empty after trimming and is dropped.
        const std::size_t cr = line.find('\r');
        const std::string_view entry = TrimWhiteSpace(line.substr(0, cr));
        if (!entry.empty())
            entries.emplace_back(entry);
        if (cr == std::string_view::npos)
            return;
        // cr + 1 steps past the CR, and the loop ends after the piece that has no CR behind it.
        line.remove_prefix(cr + 1);
    }
}

} // namespace

std::optional<std::string> ImportWordList(const std::string& path, std::vector<std::string>& entries)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return FormatResourceString(TextId::FileNotRead, path.c_str(), error.message().c_str());
    if (size > kMaxImportSize)
        return FormatResourceString(TextId::FileTooLarge, path.c_str(),
                                    static_cast<int>(kMaxImportSize / (1024U * 1024U)));
    ktLineReader reader;
    if (!reader.Open(path))
        return FormatResourceString(TextId::FileNotRead, path.c_str(), platform::ErrnoText().c_str());
    std::vector<std::string> read;
    try {
        std::string line;
        bool more = true;
        while (more) {
            // The line from the call that returns false is still handed to AddEntries.
            more = reader.ReadLine(line);
            AddEntries(line, read);
        }
    } catch (const ktException& e) {
        return FormatResourceString(TextId::FileNotRead, path.c_str(), e.GetText().c_str());
    }
    // The count is checked after the whole file is read, so a list that is too long is refused as
    // a whole, not cut short.
    if (std::optional<std::string> refused = RefuseImport(kWordListLimit, read.size(), path))
        return refused;
    entries = std::move(read);
    return std::nullopt;
}

std::optional<std::string> ExportWordList(const std::string& path, const std::vector<std::string>& entries)
{
    std::string text;
    for (const std::string& entry : entries)
        text += entry + "\r\n";
    // O_APPEND keeps what the file already holds, and the umask reduces the 0666 mode.
    const platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    const platform::FileStatus written =
        file.Valid() ? platform::WriteAll(file.Get(), text) : platform::FailedStep(platform::FileStep::Create);
    if (!written)
        return FormatResourceString(TextId::FileNotWritten, path.c_str(), written.text.c_str());
    return std::nullopt;
}
