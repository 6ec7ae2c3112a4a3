/*
 * Writes and reads the little-endian fields of the archive layout in one std::string, which holds
 * either the output buffer or the loaded bytes with the read position m_nPos. Every writer checks
 * that the archive is storing and goes through PutLittleEndian or Put, where a passing-on archive
 * hands its buffer to the sink through Finish once it reaches kPassOnBlock. Every reader checks
 * loading through Take, which bounds each read by the bytes left and advances m_nPos, so fields
 * must be read in the order they were written.
 */
#include "common/ktArchive.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"

#include <limits>

namespace {

// 0xFF as the first prefix byte means a longer length follows, so one byte holds at most 254; in
// the 16-bit field 0xFFFF announces a 32-bit length and 0xFFFE text of 16-bit characters, which is
// why two bytes hold at most 65533.
constexpr std::uint8_t kLongLength = 0xFF;
constexpr std::uint16_t kHugeLength = 0xFFFF;
constexpr std::uint16_t kWideMarker = 0xFFFE;
constexpr std::uint32_t kMaxOneByteLength = 254;
constexpr std::uint32_t kMaxTwoByteLength = 65533;

} // namespace

ktArchive ktArchive::ForStoring()
{
    return ktArchive(true, {});
}

ktArchive ktArchive::ForPassingOn(std::function<bool(std::string_view)> sink)
{
    ktArchive archive(true, {});
    // Reserved once to a block because Put hands the buffer on, and Finish clears it, each time it
    // reaches kPassOnBlock; a single Put larger than that is handed on whole.
    archive.m_Sink = std::move(sink);
    archive.m_Bytes.reserve(kPassOnBlock);
    return archive;
}

void ktArchive::Put(std::string_view bytes)
{
    m_Bytes.append(bytes);
    if (m_Sink && m_Bytes.size() >= kPassOnBlock)
        Finish();
}

void ktArchive::Finish()
{
    RequireStoring();
    if (!m_Sink || m_Bytes.empty())
        return;
    // When the sink refuses, the bytes stay in the buffer and the exception reaches the writer
    // that filled the block.
    if (!m_Sink(m_Bytes))
        throw ktException("Archive: the bytes could not be written");
    m_Bytes.clear();
}

void ktArchive::PutLittleEndian(std::uint64_t value, int bytes)
{
    char out[sizeof(value)];
    // Lowest byte first: 0x01020304 with bytes 4 gives 04 03 02 01; bytes must not exceed 8.
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    Put(std::string_view(out, static_cast<std::size_t>(bytes)));
}

ktArchive ktArchive::ForLoading(std::string bytes)
{
    return ktArchive(false, std::move(bytes));
}

void ktArchive::RequireStoring() const
{
    if (!m_bStoring)
        throw ktException("Archive: write to an archive that is being loaded");
}

void ktArchive::RequireLoading() const
{
    if (m_bStoring)
        throw ktException("Archive: read from an archive that is being stored");
}

void ktArchive::WriteInt(std::int32_t value)
{
    RequireStoring();
    PutLittleEndian(static_cast<std::uint32_t>(value), 4);
}

void ktArchive::WriteByte(std::uint8_t value)
{
    RequireStoring();
    PutLittleEndian(value, 1);
}

void ktArchive::WriteTime(std::int64_t seconds)
{
    RequireStoring();
    if (seconds > std::numeric_limits<std::uint32_t>::max() || seconds < 0)
        throw ktException(
            FormatString("Archive: time %lld does not fit into 32 bits", static_cast<long long>(seconds)));
    PutLittleEndian(static_cast<std::uint32_t>(seconds), 4);
}

void ktArchive::WriteRaw(std::string_view bytes)
{
    RequireStoring();
    Put(bytes);
}

void ktArchive::WriteText(std::string_view text)
{
    RequireStoring();
    const std::size_t length = text.size();
    if (length > std::numeric_limits<std::uint32_t>::max())
        throw ktException("Archive: text too long");
    // Example: a length of 254 takes one byte, 255 gives FF then FF 00, and 70000 gives FF, FF FF,
    // then four bytes.
    if (length <= kMaxOneByteLength) {
        PutLittleEndian(length, 1);
    } else if (length <= kMaxTwoByteLength) {
        PutLittleEndian(kLongLength, 1);
        PutLittleEndian(length, 2);
    } else {
        PutLittleEndian(kLongLength, 1);
        PutLittleEndian(kHugeLength, 2);
        PutLittleEndian(length, 4);
    }
    Put(text);
}

std::string_view ktArchive::Take(std::size_t count)
{
    RequireLoading();
    // m_nPos never passes the size, so the subtraction cannot wrap; the view points into m_Bytes,
    // which a loading archive never changes.
    if (count > m_Bytes.size() - m_nPos)
        throw ktException("Archive: unexpected end of data");
    const std::string_view out = std::string_view(m_Bytes).substr(m_nPos, count);
    m_nPos += count;
    return out;
}

std::uint16_t ktArchive::ReadUInt16()
{
    const std::string_view b = Take(2);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) | (static_cast<std::uint8_t>(b[1]) << 8));
}

std::uint32_t ktArchive::ReadUInt32()
{
    const std::string_view b = Take(4);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(b[i]);
    return value;
}

std::int32_t ktArchive::ReadInt()
{
    return static_cast<std::int32_t>(ReadUInt32());
}

std::uint8_t ktArchive::ReadByte()
{
    return static_cast<std::uint8_t>(Take(1)[0]);
}

std::int64_t ktArchive::ReadTime()
{
    // Widening the unsigned field means a loaded time is never negative.
    return ReadUInt32();
}

std::uint32_t ktArchive::ReadTextLength(bool& wide)
{
    wide = false;
    std::uint8_t first = ReadByte();
    if (first < kLongLength)
        return first;
    std::uint16_t second = ReadUInt16();
    // A wide marker restarts the prefix for the character count; a second marker in that restarted
    // prefix is rejected below.
    if (second == kWideMarker) {
        wide = true;
        first = ReadByte();
        if (first < kLongLength)
            return first;
        second = ReadUInt16();
    }
    if (second == kWideMarker)
        throw ktException("Archive: damaged text length");
    if (second < kHugeLength)
        return second;
    return ReadUInt32();
}

std::string ktArchive::ReadText()
{
    bool wide = false;
    const std::uint32_t length = ReadTextLength(wide);
    if (!wide)
        return std::string(Take(length));
    // Checked against half the bytes left so that a damaged count never reaches the multiplication
    // or Take; the 16-bit characters are read little-endian.
    if (length > (m_Bytes.size() - m_nPos) / 2)
        throw ktException("Archive: unexpected end of data");
    std::string text;
    AppendUtf16AsUtf8(text, Take(std::size_t{length} * 2), /*bigEndian=*/false, /*last=*/true);
    return text;
}
