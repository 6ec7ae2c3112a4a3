/*
 * Reads and writes whole test files through the platform file helpers.
 */
#include "tests/support/TestFiles.h"

#include "platform/files/Files.h"

#include <fcntl.h>
#include <stdexcept>

std::string ReadTextFile(const std::string& path)
{
    std::string text;
    // std::size_t(64) << 20 is 67,108,864 bytes, the 64 MB cap.
    platform::ReadWholeFile(path, text, std::size_t(64) << 20);
    return text;
}

void WriteTextFile(const std::string& path, std::string_view bytes)
{
    // O_TRUNC replaces an existing file's bytes; a newly created file gets mode 0644.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid() || !platform::WriteAll(fd.Get(), bytes))
        throw std::runtime_error("cannot write " + path + ": " + platform::ErrnoText());
}
