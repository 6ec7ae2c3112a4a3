// Whole cycles with the real engine over every kind of archive, compressed
// file and encoding a recipient can open: for each kind an infected mail (the
// test pattern in the member) and its clean twin go through one cycle. No
// infected mail reaches its recipient as clean mail; a clean one that can be
// opened fully arrives as it came, and one that cannot (encrypted, zips whose
// parts disagree) arrives wrapped under the name of why.
//
// The archives are made while the test runs, by the Debian tools that
// scripts/install-deps.sh installs; RAR, which no free tool writes, is put
// together here in its stored form.

#include "tests/ZelmorSrv/cycle/AntivirusCycleTable.h"
#include "tests/support/TestZip.h"

#include "platform/process/Process.h"

#include <zlib.h>

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>

namespace {

std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::uint32_t Crc(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()))); // NOLINT
}

using Command = std::vector<std::string>;

// What `commands`, run one after the other in a new folder that holds the
// member as "in.txt", wrote to `output` there. An argument "@/NAME" stands
// for NAME in that folder, "@" for the folder.
std::string Made(const std::string& content, const std::vector<Command>& commands, const std::string& output)
{
    const TempDir dir;
    WriteTextFile(dir / "in.txt", content);
    for (const Command& command : commands) {
        Command argv;
        for (const std::string& argument : command)
            argv.push_back(argument.starts_with('@') ? dir.Path().string() + argument.substr(1) : argument);
        const platform::RunResult run = platform::RunProgram(argv);
        EXPECT_TRUE(run.Succeeded()) << command.front() << ": " << run.Describe() << " " << run.output;
    }
    return ReadTextFile(dir / output);
}

std::function<std::string(const std::string&)> Tool(std::vector<Command> commands, std::string output)
{
    return [commands = std::move(commands), output = std::move(output)](const std::string& content) {
        return Made(content, commands, output);
    };
}

std::function<std::string(const std::string&)> SevenZip(const std::string& type, const std::string& method)
{
    return Tool({{"7z", "a", "-bd", "-t" + type, method, "@/out." + type, "@/in.txt"}}, "out." + type);
}

// A RAR 4 archive of one stored member: each block's CRC is the low half of
// the CRC-32 of the block after it.
std::string Rar4(const std::string& content)
{
    const auto block = [](const std::string& body) { return Le(Crc(body) & 0xFFFF, 2) + body; };
    const std::string name = "in.txt";
    const std::string main = block(Le(0x73, 1) + Le(0, 2) + Le(13, 2) + Le(0, 2) + Le(0, 4));
    const std::string file = block(Le(0x74, 1) + Le(0x8000, 2) + Le(32 + name.size(), 2) + Le(content.size(), 4) +
                                   Le(content.size(), 4) + Le(3, 1) + Le(Crc(content), 4) + Le(0, 4) + Le(20, 1) +
                                   Le(0x30, 1) + Le(name.size(), 2) + Le(0x81A4, 4) + name);
    const std::string end = block(Le(0x7B, 1) + Le(0x4000, 2) + Le(7, 2));
    return std::string("Rar!\x1A\x07\x00", 7) + main + file + content + end;
}

// A RAR 5 number: seven bits a byte, the high bit set on all but the last.
std::string Vint(std::uint64_t value)
{
    std::string out;
    do {
        out += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return out;
}

// A RAR 5 archive of one stored member; `encrypted` adds the record of AES
// encryption to the member (its data is then the member as it is).
std::string Rar5(const std::string& content, bool encrypted)
{
    const auto block = [](const std::string& body) {
        const std::string sized = Vint(body.size()) + body;
        return Le(Crc(sized), 4) + sized;
    };
    const std::string name = "in.txt";
    const std::string crypt = encrypted ? Vint(0x01) + Vint(0) + Vint(0x01) + Le(15, 1) + std::string(16, 's') +
                                              std::string(16, 'i') + std::string(12, 'c')
                                        : std::string();
    const std::string extra = encrypted ? Vint(crypt.size()) + crypt : std::string();
    const std::string file =
        block(Vint(2) + Vint(encrypted ? 0x3 : 0x2) + (encrypted ? Vint(extra.size()) : std::string()) +
              Vint(content.size()) + Vint(0x4) + Vint(content.size()) + Vint(0x20) + Le(Crc(content), 4) + Vint(0) +
              Vint(1) + Vint(name.size()) + name + extra);
    return std::string("Rar!\x1A\x07\x01\x00", 8) + block(Vint(1) + Vint(0) + Vint(0)) + file + content +
           block(Vint(5) + Vint(0) + Vint(0));
}

// The member as a zip of one member of zip method 93 (Zstandard).
std::string ZstandardZip(const std::string& content)
{
    return ZipOf({{.name = "in.txt",
                   .content = content,
                   .packed = Made(content, {{"zstd", "-q", "@/in.txt"}}, "in.txt.zst"),
                   .method = 93}});
}

std::string LzmaZip(const std::string& content)
{
    return Made(content, {{"7z", "a", "-bd", "-tzip", "-mm=LZMA", "@/out.zip", "@/in.txt"}}, "out.zip");
}

// The part of `zip` before its directory (its local headers and data).
std::string LocalPart(const std::string& zip)
{
    return zip.substr(0, zip.find("PK\x01\x02"));
}

// A zip whose directory lists a clean member only, while the local headers
// go on with the member after it.
std::string MemberHiddenFromTheDirectory(const std::string& content)
{
    const std::string shown = ZipOf({{.name = "readme.txt", .content = "nothing here"}});
    const std::string hidden = LocalPart(ZipOf({{.name = "in.txt", .content = content}}));
    const std::string locals = LocalPart(shown);
    std::string directory = shown.substr(locals.size());
    directory.replace(directory.size() - 6, 4, Le(locals.size() + hidden.size(), 4));
    return locals + hidden + directory;
}

// yEnc: each byte plus 42, with NUL, LF, CR and '=' escaped by '=' and 64 more.
std::string YencMail(const std::string& content)
{
    std::string lines = "=ybegin line=128 size=" + std::to_string(content.size()) + " name=in.txt\r\n";
    std::size_t column = 0;
    for (const char c : content) {
        const auto encoded = static_cast<unsigned char>(static_cast<unsigned char>(c) + 42);
        if (encoded == 0 || encoded == '\n' || encoded == '\r' || encoded == '=') {
            lines += '=';
            lines += static_cast<char>(encoded + 64);
        } else {
            lines += static_cast<char>(encoded);
        }
        if (++column % 128 == 0)
            lines += "\r\n";
    }
    return lines + "\r\n=yend size=" + std::to_string(content.size()) + "\r\n";
}

struct ArchiveKind {
    std::string name;
    std::function<std::string(const std::string& member)> make;
    // The name a clean one goes out wrapped under; empty: it is opened.
    std::string notLookedInto{};
    bool yenc = false; // the mail's text is what `make` gives
};

void PrintTo(const ArchiveKind& kind, std::ostream* out)
{
    *out << kind.name;
}

const ArchiveKind kKinds[] = {
    {.name = "Rar4Stored", .make = Rar4},
    {.name = "Rar5Stored", .make = [](const std::string& c) { return Rar5(c, false); }},
    {.name = "Rar5Aes",
     .make = [](const std::string& c) { return Rar5(c, true); },
     .notLookedInto = "Heuristics.Encrypted.RAR"},
    {.name = "SevenZipBzip2", .make = SevenZip("7z", "-m0=BZip2")},
    {.name = "SevenZipDeflate", .make = SevenZip("7z", "-m0=Deflate")},
    // Coders libarchive does not have either.
    {.name = "SevenZipDeflate64",
     .make = SevenZip("7z", "-m0=Deflate64"),
     .notLookedInto = "Zelmor.Unscannable.Member"},
    {.name = "SevenZipArm64",
     .make = Tool({{"7z", "a", "-bd", "-t7z", "-m0=ARM64", "-m1=LZMA", "@/out.7z", "@/in.txt"}}, "out.7z"),
     .notLookedInto = "Zelmor.Unscannable.Member"},
    {.name = "SevenZipDelta",
     .make = Tool({{"7z", "a", "-bd", "-t7z", "-m0=Delta:4", "-m1=LZMA", "@/out.7z", "@/in.txt"}}, "out.7z")},
    {.name = "Zstandard", .make = Tool({{"zstd", "-q", "@/in.txt"}}, "in.txt.zst")},
    {.name = "Lzip", .make = Tool({{"lzip", "@/in.txt"}}, "in.txt.lz")},
    {.name = "Lzma", .make = Tool({{"xz", "--format=lzma", "@/in.txt"}}, "in.txt.lzma")},
    {.name = "Compress", .make = Tool({{"compress", "-f", "@/in.txt"}}, "in.txt.Z")},
    {.name = "Lz4", .make = Tool({{"lz4", "-q", "@/in.txt", "@/in.txt.lz4"}}, "in.txt.lz4")},
    {.name = "TarZstandard",
     .make = Tool({{"tar", "--zstd", "-cf", "@/out.tar.zst", "-C", "@", "in.txt"}}, "out.tar.zst")},
    {.name = "Yenc", .make = YencMail, .yenc = true},
    // Binary: the escaped bytes decode right or the zip does not open.
    {.name = "YencOfAZip", .make = [](const std::string& c) { return YencMail(LzmaZip(c)); }, .yenc = true},
    {.name = "BytesBeforeAnLzmaZip",
     .make = [](const std::string& c) { return std::string(1024, '\x90') + LzmaZip(c); }},
    {.name = "TwoZipsOneAfterTheOther",
     .make = [](const std::string& c) { return ZipOf({{.name = "in.txt", .content = "nothing"}}) + LzmaZip(c); },
     .notLookedInto = "Zelmor.Unscannable.HiddenArchive"},
    {.name = "MemberHiddenFromTheDirectory",
     .make = MemberHiddenFromTheDirectory,
     .notLookedInto = "Zelmor.Unscannable.ZipDirectory"},
    {.name = "LzmaZip", .make = LzmaZip},
    {.name = "PpmdZip", .make = SevenZip("zip", "-mm=PPMd")},
    {.name = "XzZip", .make = SevenZip("zip", "-mm=XZ")},
    {.name = "ZstandardZip", .make = ZstandardZip},
    {.name = "Zip64EndRecord", .make = Tool({{"zip", "-q", "-fz", "@/out.zip", "@/in.txt"}}, "out.zip")},
    {.name = "Zip64LocalHeader",
     .make = [](const std::string& c) { return ZipOf({{.name = "in.txt", .content = c}}, ZipForm::Zip64); }},
};

class AntivirusArchiveKindsTest : public AntivirusCycleFixture, public ::testing::WithParamInterface<ArchiveKind> {
protected:
    std::string MailOf(const std::string& subject, const std::string& content)
    {
        const ArchiveKind& kind = GetParam();
        const std::string made = kind.make(content);
        std::string mail = kind.yenc ? MailWithParts({{"text/plain", made}})
                                     : MailWithParts({{"text/plain", "the files"}, {"application/octet-stream", made}});
        mail.replace(mail.find("Subject: files"), 14, "Subject: " + subject);
        return mail;
    }
};

// The delivered mail of `subject`, and whether it came wrapped.
const ScriptedSmtpMail* DeliveredWithSubject(const std::vector<ScriptedSmtpMail>& mails, const std::string& subject)
{
    for (const ScriptedSmtpMail& mail : mails)
        if (mail.data.find("Subject: " + subject + "\r\n") != std::string::npos)
            return &mail;
    return nullptr;
}

bool Wrapped(const ScriptedSmtpMail& mail)
{
    return mail.data.find("virusmail.eml") != std::string::npos;
}

TEST_P(AntivirusArchiveKindsTest, NoInfectedMailArrivesCleanAndEachCleanOneThatOpensArrivesAsItCame)
{
    const ArchiveKind& kind = GetParam();
    InstallSignatures();
    // Long enough that every tool packs it rather than store it, and with
    // both halves of the pattern apart, so that a packer refers back to them
    // and the pattern never stands whole among the packed bytes.
    const std::string pattern = kTestVirusText;
    std::string text = pattern.substr(0, pattern.size() / 2) + " and " + pattern.substr(pattern.size() / 2) + "\n";
    for (int line = 0; line < 200; ++line)
        text += "line " + std::to_string(line) + " of a report that packs well\n";
    const std::string clean = MailOf("clean", text);
    DropIntoPickup(MailOf("infected", text + "found: " + kTestVirusText + "\n" + text));
    DropIntoPickup(clean);
    RunCycle();

    const std::string log = ::testing::PrintToString(cycle.log);
    const std::vector<ScriptedSmtpMail> mails = Delivered();
    ASSERT_EQ(mails.size(), 2U) << log;
    const ScriptedSmtpMail* infected = DeliveredWithSubject(mails, "infected");
    ASSERT_NE(infected, nullptr) << log;
    EXPECT_TRUE(Wrapped(*infected)) << log;
    const ScriptedSmtpMail* delivered = DeliveredWithSubject(mails, "clean");
    ASSERT_NE(delivered, nullptr) << log;
    if (kind.notLookedInto.empty()) {
        EXPECT_FALSE(Wrapped(*delivered)) << log;
        const std::string body = clean.substr(clean.find("\r\n\r\n"));
        EXPECT_NE(delivered->data.find(body), std::string::npos) << log;
    } else {
        EXPECT_TRUE(Wrapped(*delivered)) << log;
        EXPECT_TRUE(cycle.Logged("Virus found: " + kind.notLookedInto)) << log;
    }
}

// A tar in Zstandard form, which only libarchive opens, of the files that
// `commands` make in the folder "@/m" (sparse ones kept small), sorted by
// name; the member comes
// last, as "z".
std::function<std::string(const std::string&)> TarOf(std::vector<Command> commands)
{
    commands.insert(commands.begin(), {"mkdir", "@/m"});
    commands.push_back({"cp", "@/in.txt", "@/m/z"});
    commands.push_back({"tar", "--zstd", "--sparse", "--sort=name", "-cf", "@/out.tar.zst", "-C", "@/m", "."});
    return Tool(std::move(commands), "out.tar.zst");
}

// The member in a tar in Zstandard form, that in another, `times` deep.
// (Compressors alone do not nest: libarchive takes off every layer of
// compression in one.)
std::function<std::string(const std::string&)> TarInTar(int times)
{
    std::vector<Command> commands;
    std::string name = "in.txt";
    for (int i = 0; i < times; ++i) {
        const std::string tar = "level" + std::to_string(i) + ".tar.zst";
        commands.push_back({"tar", "--zstd", "-cf", "@/" + tar, "-C", "@", name});
        name = tar;
    }
    return Tool(std::move(commands), name);
}

struct PastALimit {
    const char* what;
    std::function<std::string(const std::string&)> make;
    const char* name;
};

// Archives that only libarchive opens, the pattern inside, past one of the
// limits of a scan: each goes out wrapped under the limit's name.
TEST_F(AntivirusCycleFixture, ArchivesPastALimitGoOutWrappedUnderTheLimitsName)
{
    // Text before the pattern, so that the packers code it rather than
    // store it, and 1,000 pieces of 64 bytes when split.
    std::string text;
    for (int line = 0; text.size() < 64'000; ++line)
        text += "line " + std::to_string(line) + " of a report that packs well\n";
    text.resize(64'000);
    const std::string member = text + "found: " + kTestVirusText + "\n";
    const PastALimit cases[] = {
        {"a member past 64 MiB", TarOf({{"truncate", "-s", "65M", "@/m/a"}}), "Heuristics.Limits.Exceeded.MaxFileSize"},
        {"more than 128 MiB unpacked", TarOf({{"truncate", "-s", "60M", "@/m/a", "@/m/b", "@/m/c"}}),
         "Heuristics.Limits.Exceeded.MaxScanSize"},
        {"more than 1,000 members", TarOf({{"split", "-b", "64", "-a", "3", "@/in.txt", "@/m/part"}}),
         "Heuristics.Limits.Exceeded.MaxFiles"},
        {"nested deeper than 12", TarInTar(16), "Heuristics.Limits.Exceeded.MaxRecursion"},
    };
    InstallSignatures();
    for (const PastALimit& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t delivered = Delivered().size();
        DropIntoPickup(MailWithParts({{"text/plain", "the files"}, {"application/octet-stream", c.make(member)}}));
        RunCycle();
        const std::vector<ScriptedSmtpMail> mails = Delivered();
        const std::string log = ::testing::PrintToString(cycle.log);
        ASSERT_EQ(mails.size(), delivered + 1) << log;
        EXPECT_TRUE(Wrapped(mails.back())) << log;
        EXPECT_TRUE(cycle.Logged(std::string("Virus found: ") + c.name)) << log;
    }
}

std::string KindName(const ::testing::TestParamInfo<ArchiveKind>& info)
{
    return info.param.name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, AntivirusArchiveKindsTest, ::testing::ValuesIn(kKinds), KindName);
