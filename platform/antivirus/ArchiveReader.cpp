#include "platform/antivirus/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace platform {

namespace {

using Support = int (*)(archive*);

// The formats read (mtree and warc left out: their entries name local files
// or are plain text).
constexpr std::array<Support, 12> kFormats = {
    archive_read_support_format_7zip, archive_read_support_format_ar,      archive_read_support_format_cab,
    archive_read_support_format_cpio, archive_read_support_format_iso9660, archive_read_support_format_lha,
    archive_read_support_format_rar,  archive_read_support_format_rar5,    archive_read_support_format_tar,
    archive_read_support_format_xar,  archive_read_support_format_zip,     archive_read_support_format_raw,
};

// The compressors; each is used only where libarchive unpacks it itself
// (see NativeFilters).
constexpr std::array<Support, 8> kFilters = {
    archive_read_support_filter_bzip2, archive_read_support_filter_compress, archive_read_support_filter_gzip,
    archive_read_support_filter_lz4,   archive_read_support_filter_lzip,     archive_read_support_filter_lzma,
    archive_read_support_filter_xz,    archive_read_support_filter_zstd,
};

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

// The compressors that libarchive unpacks without an outside program: it
// answers ARCHIVE_WARN where it would run one.
const std::vector<Support>& NativeFilters()
{
    static const std::vector<Support> native = [] {
        std::vector<Support> found;
        for (const Support filter : kFilters) {
            const Reader probe(archive_read_new());
            if (probe && filter(probe.get()) == ARCHIVE_OK)
                found.push_back(filter);
        }
        return found;
    }();
    return native;
}

// A reader of `bytes` with `formats` and every native compressor; null when
// it cannot be made or opened.
Reader OpenReader(std::string_view bytes, const std::vector<Support>& formats)
{
    Reader reader(archive_read_new());
    if (!reader)
        return reader;
    for (const Support format : formats)
        format(reader.get());
    for (const Support filter : NativeFilters())
        filter(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        reader.reset();
    return reader;
}

std::string EncryptedName(int format)
{
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
        return "Heuristics.Encrypted.Zip";
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
        return "Heuristics.Encrypted.RAR";
    case ARCHIVE_FORMAT_7ZIP:
        return "Heuristics.Encrypted.7Zip";
    default:
        return "Heuristics.Encrypted.Archive";
    }
}

// A RAR 5 number at `at` in `bytes` (seven bits a byte, the high bit set
// on all but the last); `at` moves past it. Nothing past the end.
std::optional<std::uint64_t> Vint(std::string_view bytes, std::size_t& at)
{
    std::uint64_t value = 0;
    for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// Whether the RAR 5 archive in `bytes` encrypts a member or its headers.
// libarchive skips the record that says a member is encrypted and hands out
// the encrypted bytes as the member, so the headers are read here: each
// block is a CRC, its header's size, the header (type, flags, the extra
// area's and the data's sizes where the flags say so, ...; the extra area
// last) and its data. A file or service header whose extra area holds a
// record of type 1 is encrypted, and a block of type 4 encrypts all headers
// after it. Headers that cannot be walked count as encrypted too.
bool Rar5Encrypted(std::string_view bytes)
{
    constexpr std::string_view kSignature("Rar!\x1A\x07\x01\x00", 8);
    constexpr std::uint64_t kFile = 2, kService = 3, kEncryption = 4, kEnd = 5, kCryptRecord = 1;
    std::size_t at = bytes.find(kSignature);
    if (at == std::string_view::npos)
        return true;
    at += kSignature.size();
    for (;;) {
        at += 4; // the CRC
        const std::optional<std::uint64_t> size = Vint(bytes, at);
        if (!size || *size > bytes.size() - std::min(at, bytes.size()))
            return true;
        const std::size_t end = at + *size;
        const std::optional<std::uint64_t> type = Vint(bytes, at);
        const std::optional<std::uint64_t> flags = Vint(bytes, at);
        if (!type || !flags)
            return true;
        const std::optional<std::uint64_t> extra = (*flags & 1) != 0 ? Vint(bytes, at) : 0;
        const std::optional<std::uint64_t> data = (*flags & 2) != 0 ? Vint(bytes, at) : 0;
        if (!extra || !data || *extra > end - std::min<std::size_t>(at, end))
            return true;
        if (*type == kEncryption)
            return true;
        if (*type == kEnd)
            return false;
        if (*type == kFile || *type == kService) {
            std::size_t record = end - *extra;
            while (record < end) {
                const std::optional<std::uint64_t> recordSize = Vint(bytes, record);
                const std::size_t next = record;
                const std::optional<std::uint64_t> recordType = Vint(bytes, record);
                if (!recordSize || !recordType || *recordType == kCryptRecord || *recordSize > end - next)
                    return true;
                record = next + *recordSize;
            }
        }
        if (*data > bytes.size() - end)
            return true;
        at = end + *data;
    }
}

UnpackOutcome NotLookedInto(std::string name, bool zip)
{
    return {UnpackOutcome::Kind::NotLookedInto, std::move(name), zip};
}

// Appends `size` bytes of `bytes` (zeros where null) to `member`; the name
// of the limit of `budget` that this passes, else empty.
std::string Append(const char* bytes, std::uint64_t size, UnpackBudget& budget, std::string& member)
{
    if (member.size() + size > budget.maxMemberSize)
        return kFileSizeExceededName;
    if (size > budget.bytesLeft)
        return kScanSizeExceededName;
    if (std::chrono::steady_clock::now() > budget.deadline)
        return kScanTimeExceededName;
    budget.bytesLeft -= size;
    if (bytes != nullptr)
        member.append(bytes, size);
    else
        member.append(size, '\0');
    return {};
}

// Reads the data of the current member of `reader` into `member`, the holes
// of a sparse member as the zeros they stand for; the name of why not where
// it cannot be read whole within `budget`.
std::string ReadMember(archive* reader, UnpackBudget& budget, std::string& member)
{
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return kUnreadableMemberName;
        if (offset < 0 || static_cast<std::uint64_t>(offset) < member.size())
            return kUnreadableMemberName;
        std::string why = Append(nullptr, static_cast<std::uint64_t>(offset) - member.size(), budget, member);
        if (why.empty())
            why = Append(static_cast<const char*>(block), size, budget, member);
        if (!why.empty())
            return why;
    }
}

} // namespace

UnpackOutcome UnpackArchive(std::string_view bytes, UnpackBudget& budget, const MemberHandler& handle)
{
    const Reader reader = OpenReader(bytes, {kFormats.begin(), kFormats.end()});
    if (!reader)
        return {};
    bool first = true;
    bool zip = false;
    bool encryptedRar5 = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return {UnpackOutcome::Kind::Unpacked, {}, zip};
        const int format = archive_format(reader.get());
        if (first) {
            first = false;
            // Raw without a compressor: any file at all.
            if ((format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW &&
                archive_filter_code(reader.get(), 0) == ARCHIVE_FILTER_NONE)
                return {};
            zip = (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
            encryptedRar5 = (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAR_V5 && Rar5Encrypted(bytes);
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return NotLookedInto(kBrokenArchiveName, zip);
        if (archive_entry_is_encrypted(entry) != 0 || encryptedRar5)
            return NotLookedInto(EncryptedName(format), zip);
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        if (archive_entry_size_is_set(entry) != 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > budget.maxMemberSize)
            return NotLookedInto(kFileSizeExceededName, zip);
        if (budget.membersLeft == 0)
            return NotLookedInto(kFilesExceededName, zip);
        --budget.membersLeft;
        std::string member;
        std::string why = ReadMember(reader.get(), budget, member);
        // A sparse member may end in a hole.
        if (why.empty() && archive_entry_size_is_set(entry) != 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > member.size())
            why =
                Append(nullptr, static_cast<std::uint64_t>(archive_entry_size(entry)) - member.size(), budget, member);
        if (!why.empty())
            return NotLookedInto(archive_entry_is_encrypted(entry) != 0 ? EncryptedName(format) : std::move(why), zip);
        if (!member.empty() && !handle(member))
            return {UnpackOutcome::Kind::Stopped, {}, zip};
    }
}

bool IsArchive(std::string_view bytes)
{
    const Reader reader = OpenReader(bytes, {kFormats.begin(), kFormats.end()});
    archive_entry* entry = nullptr;
    if (!reader || archive_read_next_header(reader.get(), &entry) == ARCHIVE_FATAL)
        return false;
    return (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_RAW ||
           archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_NONE;
}

std::optional<std::vector<std::string>> ZipMemberNames(std::string_view zip, bool fromDirectory)
{
    const Reader reader = OpenReader(
        zip, {fromDirectory ? archive_read_support_format_zip_seekable : archive_read_support_format_zip_streamable});
    if (!reader)
        return std::nullopt;
    std::vector<std::string> names;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return names;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return std::nullopt;
        const char* name = archive_entry_pathname(entry);
        names.emplace_back(name != nullptr ? name : "");
    }
}

} // namespace platform
