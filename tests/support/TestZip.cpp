/*
 * Builds zip archives byte by byte. Each member is deflated, or its given packed bytes are used,
 * and is optionally encrypted. It is then written as a local header with its data, while a
 * matching central directory entry is collected. The end record closes the file with the member
 * count, the directory's size and its offset. Large runs of zeros are deflated as one repeated
 * piece whose CRCs are combined, so a member of hundreds of mebibytes costs only its packed size.
 * NestedZip wraps a zip in further zips, and MailWithParts carries such bytes as base64
 * attachments.
 */
#include "tests/support/TestZip.h"

#include "common/ktBase64.h"

#include <zlib.h>

#include <array>
#include <cstdint>

namespace {

// Writes the low `bytes` bytes of value, least significant first: LittleEndian(0x0102, 2) gives
// "\x02\x01".
std::string LittleEndian(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Deflates a fresh stream of `content`, ending it with `flush`.
std::string DeflatedPiece(const std::string& content, int flush)
{
    // compressBound plus a margin leaves enough room for one deflate call to finish in a single
    // pass.
    std::string packed(compressBound(content.size()) + 16, '\0');
    z_stream z{};
    // Window bits of -15 give raw deflate without a zlib header or trailer, the form a zip member
    // stores.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data())); // NOLINT
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data()); // NOLINT
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, flush);
    // total_out is the length this single call produced, so the buffer is cut to it.
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
}

std::uint32_t Crc(std::uint32_t crc, const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()))); // NOLINT
}

// The deflated data and the CRC of `member`. Its whole mebibytes of zeros
// are one piece, deflated once and repeated: a piece that ends with a full
// flush refers to nothing before it and ends on a byte boundary, so the
// pieces join into one stream without packing hundreds of megabytes.
std::pair<std::string, std::uint32_t> Deflated(const ZipMember& member)
{
    constexpr std::uint64_t kMebibyte = 1 << 20;
    std::string packed;
    std::uint32_t crc = 0;
    // Example: zeros of 3 MiB plus 10 gives three copies of the piece, then a tail of 10 zeros
    // followed by the content.
    if (member.zeros >= kMebibyte) {
        const std::string zeros(kMebibyte, '\0');
        const std::string zerosPiece = DeflatedPiece(zeros, Z_FULL_FLUSH);
        const std::uint32_t zerosCrc = Crc(0, zeros);
        for (std::uint64_t i = 0; i < member.zeros / kMebibyte; ++i) {
            packed += zerosPiece;
            // crc32_combine extends the running CRC by one more mebibyte of zeros from that
            // block's CRC and length, without reading the zeros again.
            crc = static_cast<std::uint32_t>(crc32_combine(crc, zerosCrc, kMebibyte));
        }
    }
    const std::string tail = std::string(member.zeros % kMebibyte, '\0') + member.content;
    // The tail ends the stream with Z_FINISH, and its CRC continues the combined one. For members
    // under 1 MiB, packed is empty and the tail is the whole member.
    return {packed + DeflatedPiece(tail, Z_FINISH), Crc(crc, tail)};
}

// The traditional zip encryption of `packed` with kTestZipPassword: a
// header of twelve bytes, the last the CRC's high byte, then the data.
std::string Encrypted(const std::string& packed, std::uint32_t crc)
{
    const z_crc_t* table = get_crc_table();
    std::array<std::uint32_t, 3> keys = {0x12345678, 0x23456789, 0x34567890};
    // update advances the three keys by one plain byte. It runs over the password first, then over
    // each plain byte as that byte is encrypted.
    const auto update = [&](unsigned char plain) {
        keys[0] = table[(keys[0] ^ plain) & 0xFF] ^ (keys[0] >> 8);
        keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813 + 1;
        keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8);
    };
    for (const char c : std::string(kTestZipPassword))
        update(static_cast<unsigned char>(c));
    // The twelve-byte header is eleven filler bytes and the CRC's high byte. A reader checks that
    // byte after decrypting to test the password.
    std::string out = std::string(11, '\x5a') + static_cast<char>(crc >> 24) + packed;
    for (char& c : out) {
        const std::uint32_t temp = (keys[2] | 2) & 0xFFFF;
        const auto plain = static_cast<unsigned char>(c);
        // Each byte is XORed with a keystream byte derived from keys[2], and the keys then advance
        // on the plain byte. The stream therefore depends on all earlier plain text.
        c = static_cast<char>(plain ^ (((temp * (temp ^ 1)) >> 8) & 0xFF));
        update(plain);
    }
    return out;
}

} // namespace

std::string ZipOf(const std::vector<ZipMember>& members, ZipForm form)
{
    const auto le = LittleEndian;
    const bool zip64 = form == ZipForm::Zip64;
    // The version needed to extract: 45 for the Zip64 form, 20 otherwise.
    const std::uint32_t version = zip64 ? 45 : 20;
    // Bit 0 of the general purpose flags marks an encrypted member.
    const std::uint32_t flags = form == ZipForm::Encrypted ? 1 : 0;
    std::string locals;
    std::string central;
    for (const ZipMember& member : members) {
        // A member given as packed keeps those bytes, and its CRC covers content alone; its zeros
        // count only in the stated size.
        auto [packed, crc] =
            member.packed.empty() ? Deflated(member) : std::pair{member.packed, Crc(0, member.content)};
        if (form == ZipForm::Encrypted)
            packed = Encrypted(packed, crc);
        const std::uint64_t size = member.zeros + member.content.size();
        // Shared by both headers: flags, method, a zero time and date, and the CRC.
        const std::string head = le(flags, 2) + le(member.method, 2) + le(0, 4) + le(crc, 4);
        const std::string name = le(member.name.size(), 2);
        // The Zip64 form of a streaming writer: the member's own header
        // gives its sizes in the Zip64 field only, the directory as usual.
        const std::string localSizes =
            zip64 ? le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) : le(packed.size(), 4) + le(size, 4);
        // Extra field id 1 with 16 data bytes: the uncompressed size, then the compressed size, 8
        // bytes each.
        const std::string zip64Field =
            zip64 ? le(1, 2) + le(16, 2) + le(size, 8) + le(packed.size(), 8) : std::string();
        // The entry's offset is locals.size() before this member's local header is appended, which
        // is where that header starts.
        central += "PK\x01\x02" + le(version, 2) + le(version, 2) + head + le(packed.size(), 4) + le(size, 4) + name +
                   le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                   le(static_cast<std::uint32_t>(locals.size()), 4) + member.name;
        locals += "PK\x03\x04" + le(version, 2) + head + localSizes + name + le(zip64Field.size(), 2) + member.name +
                  zip64Field + packed;
    }
    const auto count = static_cast<std::uint32_t>(members.size());
    // The end record holds disk numbers 0, the member count twice, the directory's size, its
    // offset right after all local headers, and an empty comment.
    return locals + central + "PK\x05\x06" + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) +
           le(static_cast<std::uint32_t>(central.size()), 4) + le(static_cast<std::uint32_t>(locals.size()), 4) +
           le(0, 2);
}

std::string WithoutEndRecord(const std::string& zip)
{
    // rfind takes the last end signature. With none found, npos makes substr return the whole zip.
    return zip.substr(0, zip.rfind("PK\x05\x06"));
}

std::string NestedZip(const std::string& name, const std::string& content, unsigned depth)
{
    // Depth 3 gives a zip holding level2.zip, which holds level1.zip, which holds `name`. Depth 0
    // and 1 both give the plain zip.
    std::string zip = ZipOf({{name, content}});
    for (unsigned level = 1; level < depth; ++level)
        zip = ZipOf({{"level" + std::to_string(level) + ".zip", zip}});
    return zip;
}

std::string MailWithParts(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string mail = "From: Sender <sender@outside.example>\r\nTo: user@corp.example\r\nSubject: files\r\n"
                       "Message-ID: <files@outside.example>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (const auto& [type, body] : parts) {
        mail += "--b\r\nContent-Type: " + type + "\r\n";
        // Text parts go in unencoded. Every other part is base64 with a fixed attachment file
        // name.
        if (type.starts_with("text/")) {
            mail += "\r\n" + body + "\r\n";
            continue;
        }
        std::string encoded;
        CBase64Coding().Encode(body, encoded);
        mail += "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"file\"\r\n\r\n" +
                encoded + "\r\n";
    }
    return mail + "--b--\r\n";
}
