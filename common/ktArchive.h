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
// file (temporary name, flush, rename). A loading archive reads from bytes the
// caller has read. A measuring archive keeps nothing and only counts the bytes
// written, so that a large archive can be stored into a buffer reserved at its
// final size: a buffer that grows by doubling holds up to three times the
// bytes while it moves, and up to twice once it has.
//
// Hostile input: a loading archive reads a file that may be damaged or cut
// short. Every read checks the bytes left first, so a length prefix can never
// make it read or allocate past the data; a short or damaged field throws.

#include <cstdint>
#include <string>
#include <string_view>

class ktArchive {
public:
    // An empty archive that is written to; `expectedBytes` are reserved at once.
    static ktArchive ForStoring(std::size_t expectedBytes = 0);
    // An archive that is written to and only counts the bytes (Size); it
    // counts as storing, so a record writes itself into it unchanged.
    static ktArchive ForMeasuring();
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

    // Readers; each takes one field. Throw ktException when the data ends
    // before the field does or a text prefix is damaged.
    std::int32_t ReadInt();
    std::uint8_t ReadByte();
    bool ReadBool() { return ReadByte() != 0; }
    std::int64_t ReadTime();
    std::string ReadText();

    // The bytes written so far (storing), or all bytes given (loading); empty
    // for a measuring archive.
    const std::string& Bytes() const { return m_Bytes; }
    // The number of bytes written so far (storing and measuring).
    std::size_t Size() const { return m_bMeasuring ? m_nPos : m_Bytes.size(); }
    // Loading: true when every byte has been read.
    bool AtEnd() const { return m_nPos == m_Bytes.size(); }

private:
    ktArchive(bool storing, std::string bytes) : m_bStoring(storing), m_Bytes(std::move(bytes)) {}

    void RequireStoring() const;
    // Appends raw bytes, or only counts them when measuring.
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
    bool m_bMeasuring = false;
    std::string m_Bytes;
    // Loading: the next byte to read. Measuring: the bytes counted.
    std::size_t m_nPos = 0;
};
