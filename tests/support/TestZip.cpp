#include "tests/support/TestZip.h"

#include "common/ktBase64.h"

#include <zlib.h>

#include <cstdint>

namespace {

std::string LittleEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string Deflated(const std::string& content)
{
    std::string packed(compressBound(content.size()), '\0');
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data())); // NOLINT
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data()); // NOLINT
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
}

} // namespace

std::string ZipOf(const std::vector<ZipMember>& members, bool encrypted)
{
    const auto le = LittleEndian;
    const std::uint32_t flags = encrypted ? 1 : 0;
    const std::uint32_t method = encrypted ? 0 : 8;
    std::string locals;
    std::string central;
    for (const ZipMember& member : members) {
        const std::string packed = encrypted ? member.content : Deflated(member.content);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(member.content.data()), member.content.size())); // NOLINT
        const std::string sizes = le(crc, 4) + le(packed.size(), 4) + le(member.content.size(), 4);
        const std::string fields = le(flags, 2) + le(method, 2) + le(0, 4) + sizes + le(member.name.size(), 2);
        central += "PK\x01\x02" + le(20, 2) + le(20, 2) + fields + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) +
                   le(0, 4) + le(static_cast<std::uint32_t>(locals.size()), 4) + member.name;
        locals += "PK\x03\x04" + le(20, 2) + fields + le(0, 2) + member.name + packed;
    }
    const auto count = static_cast<std::uint32_t>(members.size());
    return locals + central + "PK\x05\x06" + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) +
           le(static_cast<std::uint32_t>(central.size()), 4) + le(static_cast<std::uint32_t>(locals.size()), 4) +
           le(0, 2);
}

std::string NestedZip(const std::string& name, const std::string& content, unsigned depth)
{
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
