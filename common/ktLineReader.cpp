#include "common/ktLineReader.h"

#include "common/ktException.h"
#include "common/ktFormat.h"

#include "platform/files/Files.h"

bool ktLineReader::Open(const std::string& path)
{
    m_File.reset(std::fopen(path.c_str(), "rbe"));
    m_Path = path;
    m_Buffer.clear();
    m_nPos = 0;
    m_bEof = false;
    return m_File != nullptr;
}

bool ktLineReader::Fill()
{
    if (m_bEof || !m_File)
        return false;
    m_Buffer.erase(0, m_nPos);
    m_nPos = 0;
    const std::size_t old = m_Buffer.size();
    m_Buffer.resize(old + kBlockSize);
    const std::size_t got = std::fread(m_Buffer.data() + old, 1, kBlockSize, m_File.get());
    m_Buffer.resize(old + got);
    if (got < kBlockSize) {
        if (std::ferror(m_File.get()))
            throw ktException(FormatString("Error reading %s: %s", m_Path.c_str(), platform::ErrnoText().c_str()));
        m_bEof = true;
    }
    return got > 0;
}

bool ktLineReader::ReadLine(std::string& line)
{
    std::size_t searchFrom = m_nPos;
    for (;;) {
        const std::size_t lf = m_Buffer.find('\n', searchFrom);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            if (end > m_nPos && m_Buffer[end - 1] == '\r')
                --end;
            line.assign(m_Buffer, m_nPos, end - m_nPos);
            m_nPos = lf + 1;
            return true;
        }
        searchFrom = m_Buffer.size() - m_nPos;
        if (!Fill()) {
            line.assign(m_Buffer, m_nPos, std::string::npos);
            m_nPos = m_Buffer.size();
            return !line.empty();
        }
    }
}
