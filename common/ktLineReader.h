#pragma once
// Reads a file line by line: each line comes without its line feed and
// without a CR right before it (a CR elsewhere stays). The read that finds
// the end of the file yields one more, empty text, which callers handle like
// a line:
//
//     std::string line;
//     bool more;
//     do {
//         more = reader.ReadLine(line);
//         handle(line);
//     } while (more);
//
// A text file (the customer's rules, lists and replacements) may start with a
// byte-order mark: a UTF-8 mark is left out, and a file marked UTF-16 (little
// or big endian) is given as UTF-8. Message files are read as their bytes
// stand (Content::Bytes), since a mail must never change on the way.
//
// Hostile input: message files hold received mail; a line is as long as the
// file allows (the feeder stores whole lines), read in blocks of kBlockSize.
// Damaged UTF-16 (unpaired surrogates, an odd last byte) gives "?" or is cut.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class ktLineReader {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // How the bytes of the file are taken.
    enum class Content {
        Text,  // a byte-order mark is detected and UTF-8 is given
        Bytes, // the bytes as they stand
    };

    ktLineReader() = default;

    // Opens the file for reading; false when it cannot be opened.
    bool Open(const std::string& path, Content content = Content::Text);
    bool IsOpen() const { return m_File != nullptr; }
    void Close() { m_File.reset(); }

    // Sets `line` to the next line and returns true; at the end of the file
    // sets it to "" and returns false. Throws ktException on a read error.
    bool ReadLine(std::string& line);
    // Bytes taken from the file since Open, as they stand in the file; once
    // ReadLine has returned false, the size of the file.
    std::uint64_t BytesRead() const { return m_nBytesRead; }

private:
    enum class Utf16 { No, LittleEndian, BigEndian };

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Appends the next block of the file's bytes to `out`; sets m_bEof at the end.
    void ReadBlock(std::string& out);
    // Takes a byte-order mark off the start of the first block.
    void TakeByteOrderMark();
    bool Fill();

    std::unique_ptr<std::FILE, FileCloser> m_File;
    std::string m_Path;
    std::string m_Buffer; // UTF-8 or the file's bytes, from m_nPos on unread
    std::size_t m_nPos = 0;
    std::uint64_t m_nBytesRead = 0;
    bool m_bEof = false;
    bool m_bAtStart = true;
    Content m_Content = Content::Text;
    Utf16 m_Utf16 = Utf16::No;
    std::string m_Utf16Bytes; // UTF-16 bytes read and not yet decoded
};
