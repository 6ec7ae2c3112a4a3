/*
 * Writes state files through platform::ReplaceFileAtomically with a trailer of kChecksumMark and
 * the little-endian CRC-32 of the body, and reads them back into a loading archive. The
 * whole-archive writer computes the CRC over the archive's bytes in one go. The streaming writer
 * extends it block by block as the archive passes bytes on, so the trailer comes out the same
 * either way. ReadStateFile verifies and strips a trailer only when the file ends with one.
 */
#include "ZelmorSrv/cycle/StateFile.h"

#include "common/ktException.h"
#include "platform/files/Files.h"

#include <zlib.h>

#include <cerrno>

namespace {

// State files hold addresses and subjects of the company's mail.
constexpr unsigned kStateFileMode = 0600;
constexpr std::size_t kCrcBytes = 4;
// Twelve bytes: the eight-byte mark, then the four CRC bytes.
constexpr std::size_t kTrailerBytes = kChecksumMark.size() + kCrcBytes;

// Continues a zlib CRC-32 from `crc`, so several calls give the same value as one call over all
// their bytes; 1 GiB chunks keep each size within zlib's uInt.
std::uint32_t Crc32Continued(std::uint32_t crc, std::string_view bytes)
{
    // zlib takes at most 4 GiB per call.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::string_view chunk = bytes.substr(at, kChunk);
        crc = static_cast<std::uint32_t>(
            ::crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
    }
    return crc;
}

std::string Trailer(std::uint32_t crc)
{
    return std::string(kChecksumMark) + Crc32Bytes(crc);
}

} // namespace

std::uint32_t Crc32(std::string_view bytes)
{
    return Crc32Continued(0, bytes);
}

std::string Crc32Bytes(std::uint32_t crc)
{
    std::string bytes(kCrcBytes, '\0');
    // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
    for (std::size_t i = 0; i < kCrcBytes; ++i)
        bytes[i] = static_cast<char>((crc >> (8 * i)) & 0xFFU);
    return bytes;
}

bool WriteStateFile(const std::string& name, const ktArchive& archive)
{
    return static_cast<bool>(
        platform::ReplaceFileAtomically(name, archive.Bytes() + Trailer(Crc32(archive.Bytes())), kStateFileMode));
}

bool WriteStateFile(const std::string& name, const std::function<void(ktArchive&)>& write)
{
    return static_cast<bool>(platform::ReplaceFileAtomically(name, kStateFileMode, [&](int fd) {
        std::uint32_t crc = 0;
        platform::FileStatus written;
        // Each block the archive hands on extends the running CRC and is written at once;
        // returning false tells the archive that the write failed.
        ktArchive archive = ktArchive::ForPassingOn([fd, &crc, &written](std::string_view bytes) {
            crc = Crc32Continued(crc, bytes);
            written = platform::WriteAll(fd, bytes);
            return static_cast<bool>(written);
        });
        try {
            write(archive);
            archive.Finish();
        } catch (const ktException& e) {
            // A write that failed, or content the file cannot hold.
            return written ? platform::FileStatus{platform::FileStep::Write, e.GetText()} : written;
        }
        // Reached only when write and Finish succeeded, so the CRC covers exactly the bytes before
        // the trailer.
        return platform::WriteAll(fd, Trailer(crc));
    }));
}

StateFileContent ReadStateFile(const std::string& name, std::size_t maxBytes)
{
    std::string bytes;
    if (const platform::FileStatus read = platform::ReadWholeFile(name, bytes, maxBytes); !read) {
        // Only ENOENT counts as Missing; any other read failure is Unreadable.
        const StateFileFault fault = read.error == ENOENT ? StateFileFault::Missing : StateFileFault::Unreadable;
        return {std::nullopt, fault, read.error};
    }
    // A file of at least twelve bytes whose twelfth-to-fifth-last bytes are the mark has a
    // trailer. In a 100-byte file, bytes 88 to 95 are the mark, bytes 0 to 87 are the body and
    // bytes 96 to 99 hold its CRC. Any other file is loaded whole, unchecked.
    if (bytes.size() >= kTrailerBytes &&
        std::string_view(bytes).substr(bytes.size() - kTrailerBytes, kChecksumMark.size()) == kChecksumMark) {
        const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - kTrailerBytes);
        if (Crc32Bytes(Crc32(body)) != std::string_view(bytes).substr(bytes.size() - kCrcBytes))
            return {std::nullopt, StateFileFault::ChecksumFailed, 0};
        // Cuts the trailer off so the archive sees only the records.
        bytes.resize(body.size());
    }
    return {ktArchive::ForLoading(std::move(bytes)), StateFileFault::None, 0};
}
