/*
 * Keeps the text in m_Buffer, with m_nPos at its first unread byte. ReadLine looks there for an LF
 * and calls Fill when none is found. Fill drops the bytes already read, appends a block from
 * ReadBlock, handles a byte-order mark on the first block of a Text file, and for a UTF-16 file
 * keeps the raw bytes in m_Utf16Bytes and appends their UTF-8 form. Open resets all of this state,
 * so the same reader can read another file.
 */
#include "common/ktLineReader.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"

#include "platform/files/Files.h"

#include <string_view>

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

} // namespace

bool ktLineReader::Open(const std::string& path, Content content)
{
    m_File.reset(std::fopen(path.c_str(), "rbe"));
    m_Path = path;
    m_Buffer.clear();
    m_nPos = 0;
    m_nBytesRead = 0;
    m_bEof = false;
    m_bAtStart = true;
    m_Content = content;
    m_Utf16 = Utf16::No;
    m_Utf16Bytes.clear();
    return m_File != nullptr;
}

void ktLineReader::ReadBlock(std::string& out)
{
    const std::size_t old = out.size();
    out.resize(old + kBlockSize);
    const std::size_t got = std::fread(out.data() + old, 1, kBlockSize, m_File.get());
    out.resize(old + got);
    m_nBytesRead += got;
    if (got < kBlockSize) {
        if (std::ferror(m_File.get())) {
            // errno is saved at once, before the formatting calls can change it.
            const int error = errno;
            throw ktException(FormatString("Error reading %s: %s", m_Path.c_str(), platform::ErrnoText(error).c_str()),
                              error);
        }
        m_bEof = true;
    }
}

void ktLineReader::TakeByteOrderMark()
{
    const std::string_view start = m_Buffer;
    if (start.starts_with(kUtf8Mark)) {
        m_Buffer.erase(0, kUtf8Mark.size());
    } else if (start.starts_with(kUtf16LeMark) || start.starts_with(kUtf16BeMark)) {
        m_Utf16 = start.starts_with(kUtf16LeMark) ? Utf16::LittleEndian : Utf16::BigEndian;
        // The bytes after the mark move to m_Utf16Bytes and m_Buffer is emptied; Fill decodes them
        // in the same call.
        m_Utf16Bytes.assign(m_Buffer, kUtf16LeMark.size());
        m_Buffer.clear();
    }
}

bool ktLineReader::Fill()
{
    if (m_bEof || !m_File)
        return false;
    // Erasing the read part moves a partial line to the front and keeps the buffer from growing
    // with the file.
    m_Buffer.erase(0, m_nPos);
    m_nPos = 0;
    const std::size_t before = m_Buffer.size();
    if (m_Utf16 == Utf16::No) {
        ReadBlock(m_Buffer);
        if (m_bAtStart && m_Content == Content::Text)
            TakeByteOrderMark();
        m_bAtStart = false;
    } else {
        ReadBlock(m_Utf16Bytes);
    }
    if (m_Utf16 != Utf16::No) {
        // The decoder reports how many bytes it used; the rest, such as half a character, waits
        // for the next block. m_bEof lets it settle the last bytes.
        const std::size_t used = AppendUtf16AsUtf8(m_Buffer, m_Utf16Bytes, m_Utf16 == Utf16::BigEndian, m_bEof);
        m_Utf16Bytes.erase(0, used);
    }
    // A block of UTF-16 may end inside a character and give nothing yet.
    return m_Buffer.size() > before || !m_bEof;
}

bool ktLineReader::ReadLine(std::string& line)
{
    std::size_t searchFrom = m_nPos;
    for (;;) {
        const std::size_t lf = m_Buffer.find('\n', searchFrom);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            // end > m_nPos keeps a CR that stands at the start of the line.
            if (end > m_nPos && m_Buffer[end - 1] == '\r')
                --end;
            line.assign(m_Buffer, m_nPos, end - m_nPos);
            m_nPos = lf + 1;
            return true;
        }
        // Fill moves the unread bytes to the front, and those already searched then end at their
        // old length, so the search resumes behind them.
        searchFrom = m_Buffer.size() - m_nPos;
        if (!Fill()) {
            line.assign(m_Buffer, m_nPos, std::string::npos);
            m_nPos = m_Buffer.size();
            // A last line without an LF comes back with true; the next call then gives "" and
            // false.
            return !line.empty();
        }
    }
}
