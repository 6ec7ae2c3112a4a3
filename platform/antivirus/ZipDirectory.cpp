#include "platform/antivirus/ZipDirectory.h"

#include "platform/antivirus/ArchiveReader.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace platform {

namespace {

constexpr std::string_view kLocalHeader = "PK\x03\x04";
constexpr std::string_view kEndRecord = "PK\x05\x06";
constexpr std::string_view kZip64EndRecord = "PK\x06\x06";
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMostCommentBytes = 0xFFFF;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFFU;

std::uint64_t Little(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where the zip that the directory describes lies in `bytes`.
struct Extent {
    std::size_t start = 0; // its first local header
    std::size_t end = 0;   // past its end record and comment
};

// The extent of the zip whose end record is the last one in `bytes`; none
// when there is no end record, or its figures point outside `bytes`.
std::optional<Extent> ZipExtent(std::string_view bytes)
{
    if (bytes.size() < kEndRecordSize)
        return std::nullopt;
    const std::size_t lowest =
        bytes.size() > kEndRecordSize + kMostCommentBytes ? bytes.size() - kEndRecordSize - kMostCommentBytes : 0;
    std::size_t record = bytes.rfind(kEndRecord, bytes.size() - kEndRecordSize);
    if (record == std::string_view::npos || record < lowest)
        return std::nullopt;
    std::uint64_t directorySize = Little(bytes, record + 12, 4);
    std::uint64_t directoryOffset = Little(bytes, record + 16, 4);
    std::size_t directoryEnd = record; // where the directory ends: the (Zip64) end record
    if (directorySize == kZip64Marker || directoryOffset == kZip64Marker) {
        // The Zip64 end record ends where its locator begins, right before
        // the end record; it may carry data of its own after its fields.
        if (record < kZip64LocatorSize + kZip64EndRecordSize)
            return std::nullopt;
        const std::size_t locator = record - kZip64LocatorSize;
        directoryEnd = bytes.rfind(kZip64EndRecord, locator - kZip64EndRecordSize);
        if (directoryEnd == std::string_view::npos || directoryEnd + 12 + Little(bytes, directoryEnd + 4, 8) != locator)
            return std::nullopt;
        directorySize = Little(bytes, directoryEnd + 40, 8);
        directoryOffset = Little(bytes, directoryEnd + 48, 8);
    }
    if (directorySize > directoryEnd || directoryOffset > directoryEnd - directorySize)
        return std::nullopt;
    const std::size_t end = record + kEndRecordSize + Little(bytes, record + 20, 2);
    if (end > bytes.size())
        return std::nullopt;
    return Extent{directoryEnd - directorySize - directoryOffset, end};
}

bool HidesArchive(std::string_view bytes)
{
    return !bytes.empty() && (bytes.find(kLocalHeader) != std::string_view::npos || IsArchive(bytes));
}

} // namespace

std::string ZipNotLookedInto(std::string_view zip)
{
    const std::optional<Extent> extent = ZipExtent(zip);
    if (!extent)
        return kBrokenZipName;
    std::optional<std::vector<std::string>> listed = ZipMemberNames(zip, true);
    if (!listed)
        return kBrokenZipName;
    if (HidesArchive(zip.substr(0, extent->start)) || HidesArchive(zip.substr(extent->end)))
        return kHiddenArchiveName;
    std::optional<std::vector<std::string>> walked =
        ZipMemberNames(zip.substr(extent->start, extent->end - extent->start), false);
    if (!walked)
        return kZipDirectoryName;
    // The same members in another order hide nothing.
    std::sort(listed->begin(), listed->end());
    std::sort(walked->begin(), walked->end());
    return *walked == *listed ? std::string() : kZipDirectoryName;
}

} // namespace platform
