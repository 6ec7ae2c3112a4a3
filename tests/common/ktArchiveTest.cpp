/*
 * Pins the byte format of ktArchive: how text lengths are prefixed, that numbers and times are
 * little-endian, that the pass-on mode hands the same bytes to a callback in blocks, and that
 * short or damaged input throws ktException. Bytes written by a storing archive are fed to a
 * loading one, so each test checks both directions.
 */
#include "common/ktArchive.h"

#include "common/ktException.h"

#include <gtest/gtest.h>

TEST(Archive, TextLengthPrefixes)
{
    struct Case {
        std::size_t length;
        std::string prefix;
    };
    // Lengths up to 254 take one byte. A length of 255 is the byte 0xFF followed by a two-byte
    // length. 65534 needs 0xFF, then 0xFF 0xFF, and then a four-byte length.
    const Case cases[] = {
        {0, std::string(1, '\0')},
        {254, "\xFE"},
        {255, std::string("\xFF\xFF\x00", 3)},
        {65533, "\xFF\xFD\xFF"},
        {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 't');
        ktArchive out = ktArchive::ForStoring();
        out.WriteText(text);
        EXPECT_EQ(out.Bytes(), c.prefix + text) << c.length;
        ktArchive in = ktArchive::ForLoading(out.Bytes());
        EXPECT_EQ(in.ReadText(), text);
        EXPECT_TRUE(in.AtEnd());
    }
}

TEST(Archive, NumbersAndTimesAreLittleEndian)
{
    ktArchive out = ktArchive::ForStoring();
    out.WriteInt(-2);
    out.WriteInt(0x01020304);
    out.WriteByte(1);
    out.WriteTime(0x7FFFFFFF);
    out.WriteTime(0xFFFFFFFFLL);
    // Each int takes four bytes, low byte first, so -2 becomes FE FF FF FF. The byte takes one.
    // Each time takes four bytes read as unsigned, so 0xFFFFFFFF fits.
    EXPECT_EQ(out.Bytes(), std::string("\xFE\xFF\xFF\xFF\x04\x03\x02\x01\x01\xFF\xFF\xFF\x7F\xFF\xFF\xFF\xFF", 17));
    // Times outside 0 to 0xFFFFFFFF do not fit in four bytes and throw instead of being cut.
    EXPECT_THROW(out.WriteTime(0x100000000LL), ktException);
    EXPECT_THROW(out.WriteTime(-1), ktException);

    ktArchive in = ktArchive::ForLoading(out.Bytes());
    EXPECT_EQ(in.ReadInt(), -2);
    EXPECT_EQ(in.ReadInt(), 0x01020304);
    EXPECT_TRUE(in.ReadBool());
    EXPECT_EQ(in.ReadTime(), 0x7FFFFFFF);
    EXPECT_EQ(in.ReadTime(), 0xFFFFFFFFLL); // times after 2038 read back as written
}

TEST(Archive, PassingOnHandsOnEveryByteInBlocks)
{
    const auto write = [](ktArchive& archive) {
        archive.WriteInt(7);
        archive.WriteByte(1);
        archive.WriteTime(0xFFFFFFFFLL);
        for (std::size_t length : {0, 254, 255, 65533, 65534, 70000})
            archive.WriteText(std::string(length, 't'));
    };
    ktArchive stored = ktArchive::ForStoring();
    write(stored);

    std::string handedOn;
    int blocks = 0;
    // The callback receives each block as it is handed on; returning false refuses it.
    ktArchive passing = ktArchive::ForPassingOn([&](std::string_view bytes) {
        handedOn += bytes;
        ++blocks;
        return true;
    });
    write(passing);
    EXPECT_LT(passing.Bytes().size(), ktArchive::kPassOnBlock); // never held whole
    // Finish hands on the bytes still held, after which Bytes() is empty.
    passing.Finish();
    EXPECT_EQ(handedOn, stored.Bytes());
    EXPECT_GE(blocks, 3);
    EXPECT_EQ(passing.Bytes(), "");

    // A refusing callback makes the writes throw, so refused data is never silently dropped.
    ktArchive refused = ktArchive::ForPassingOn([](std::string_view) { return false; });
    EXPECT_THROW(write(refused), ktException);
}

TEST(Archive, ReadsTextOf16BitCharacters)
{
    // The prefix FF FE FF marks text of 16-bit little-endian characters, here three of them, which
    // come back encoded as UTF-8.
    ktArchive in = ktArchive::ForLoading(std::string("\xFF\xFE\xFF\x03h\x00\xE9\x00\xAC\x20", 10));
    EXPECT_EQ(in.ReadText(), "h\xC3\xA9\xE2\x82\xAC");
}

TEST(Archive, ShortOrDamagedDataThrows)
{
    const std::string cases[] = {
        std::string("\x01\x02\x03", 3), // int
        std::string("\x05"
                    "abc"),                          // text shorter than its prefix
        std::string("\xFF\x10"),                     // cut prefix
        std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F"), // huge length, no data
        std::string("\xFF\xFE\xFF\x05h\x00", 6),     // wide text cut short
    };
    for (const std::string& bytes : cases) {
        ktArchive in = ktArchive::ForLoading(bytes);
        // The one three-byte case is cut inside an int; every other case is read as text.
        EXPECT_THROW(bytes.size() == 3 ? (void)in.ReadInt() : (void)in.ReadText(), ktException);
    }
    // An archive made for storing has nothing to read, and reading it throws as well.
    ktArchive out = ktArchive::ForStoring();
    EXPECT_THROW(out.ReadInt(), ktException);
}
