#pragma once
// The binary archive layout shared by the state files (queue, UID and sent
// records, caches): little-endian fields without gaps.
//
//   int   4 bytes, two's complement
//   byte  1 byte
//   time  4 bytes: seconds since 1970 as an unsigned 32-bit value, so times
//         up to 2106 read back as written (no stored time lies before 1970)
//   text  a length prefix, then the bytes without terminator. The prefix is one
//         byte for a length up to 254; 0xFF and a 16-bit length up to 65533;
//         0xFF, 0xFFFF and a 32-bit length above. The reader also accepts text
//         of 16-bit characters (0xFF, 0xFFFE, then a length prefix as above and
//         2 bytes per character), which it converts to UTF-8.
//
// A storing archive collects the bytes in memory; the caller writes them to a
// file (temporary name, flush, rename). A passing-on archive hands them to a
// sink in blocks as they are written, so that a large file (the queue) is
// never held in memory whole. A loading archive reads from bytes the caller
// has read.
//
// Hostile input: a loading archive reads a file that may be damaged or cut
// short. Every read checks the bytes left first, so a length prefix can never
// make it read or allocate past the data; a short or damaged field throws.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ktArchive {
public:
    // Bytes a passing-on archive collects before it hands them on.
    static constexpr std::size_t kPassOnBlock = 64 * 1024;

    // An empty archive that is written to.
    static ktArchive ForStoring();
    // A storing archive that hands its bytes to `sink` in blocks of about
    // kPassOnBlock bytes and keeps none; Finish hands on the rest. `sink`
    // returns false when it could not take them: the write then throws
    // ktException.
    static ktArchive ForPassingOn(std::function<bool(std::string_view)> sink);
    // An archive that reads `bytes` from the front.
    static ktArchive ForLoading(std::string bytes);

    bool IsStoring() const { return m_bStoring; }

    // Writers; each appends one field. Only on a storing archive.
    void WriteInt(std::int32_t value);
    void WriteByte(std::uint8_t value);
    void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
    // Throws ktException when the time does not fit the field (before 1970,
    // or at or above 2^32).
    void WriteTime(std::int64_t seconds);
    void WriteText(std::string_view text);
    // Appends fields that are already in archive form (a record copied as it
    // was stored elsewhere).
    void WriteRaw(std::string_view bytes);

    // Readers; each takes one field. Throw ktException when the data ends
    // before the field does or a text prefix is damaged.
    std::int32_t ReadInt();
    std::uint8_t ReadByte();
    bool ReadBool() { return ReadByte() != 0; }
    std::int64_t ReadTime();
    std::string ReadText();

    // Passing on: hands on the bytes not yet handed on; throws as the writers.
    void Finish();

    // The bytes written so far (storing), or all bytes given (loading); for a
    // passing-on archive the bytes not yet handed on.
    const std::string& Bytes() const { return m_Bytes; }
    // Loading: true when every byte has been read.
    bool AtEnd() const { return m_nPos == m_Bytes.size(); }
    // Loading: the bytes not read yet.
    std::size_t Remaining() const { return m_Bytes.size() - m_nPos; }

private:
    ktArchive(bool storing, std::string bytes) : m_bStoring(storing), m_Bytes(std::move(bytes)) {}

    void RequireStoring() const;
    // Appends raw bytes; a passing-on archive hands on a full block.
    void Put(std::string_view bytes);
    void PutLittleEndian(std::uint64_t value, int bytes);
    void RequireLoading() const;
    // Takes `count` raw bytes off the front; throws when fewer are left.
    std::string_view Take(std::size_t count);
    std::uint16_t ReadUInt16();
    std::uint32_t ReadUInt32();
    // The length prefix of a text; sets `wide` for text of 16-bit characters.
    std::uint32_t ReadTextLength(bool& wide);

    bool m_bStoring;
    std::function<bool(std::string_view)> m_Sink;
    std::string m_Bytes;
    std::size_t m_nPos = 0;
};
