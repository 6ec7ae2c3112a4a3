#pragma once
// Reads a text file line by line, as the message store and its rewrites read
// message files: each line comes without its line feed and without a CR right
// before it (a CR elsewhere stays). The read that finds the end of the file
// yields one more, empty text, which callers handle like a line:
//
//     std::string line;
//     bool more;
//     do {
//         more = reader.ReadLine(line);
//         handle(line);
//     } while (more);
//
// Hostile input: message files hold received mail; a line is as long as the
// file allows (the feeder stores whole lines), read in blocks of kBlockSize.

#include <cstdio>
#include <memory>
#include <string>

class ktLineReader {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    ktLineReader() = default;

    // Opens the file for reading; false when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_File != nullptr; }
    void Close() { m_File.reset(); }

    // Sets `line` to the next line and returns true; at the end of the file
    // sets it to "" and returns false. Throws ktException on a read error.
    bool ReadLine(std::string& line);

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    bool Fill();

    std::unique_ptr<std::FILE, FileCloser> m_File;
    std::string m_Path;
    std::string m_Buffer;
    std::size_t m_nPos = 0;
    bool m_bEof = false;
};
