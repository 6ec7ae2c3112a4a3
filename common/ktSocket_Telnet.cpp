/*
 * Splits the bytes an administration connection receives into CR-ended lines. OnReceive drains the
 * socket in chunks into m_Pending, and TakeLines moves each complete line either to the sink's log
 * or to m_Lines. An overflowing remainder disconnects the service.
 */
#include "common/ktSocket_Telnet.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktLineFraming.h"

#include <vector>

ktSocket_Telnet::ktSocket_Telnet() = default;

void ktSocket_Telnet::OnReceive(int)
{
    // One buffer per thread, kept between calls and shared by every such socket on that thread; it
    // is filled anew on each read.
    thread_local std::vector<char> buffer(kReceiveChunk);
    for (;;) {
        bool wouldBlock = false;
        const int got = ReceiveBytes(buffer.data(), buffer.size(), wouldBlock);
        if (got == 0)
            return; // the service closed: OnClose follows once everything is read
        if (got < 0) {
            if (!wouldBlock)
                Close();
            return;
        }
        m_bActivity = true;
        // The read's text ends at its first NUL byte.
        std::string_view read(buffer.data(), static_cast<std::size_t>(got));
        // If the read holds no NUL, find returns npos and substr keeps the whole read.
        read = read.substr(0, read.find('\0'));
        if (read == "t" && m_pSink != nullptr)
            m_pSink->Trigger(0);
        m_Pending.append(read);
        TakeLines();
        // Checked after TakeLines, so only the unfinished text after the last CR counts towards
        // the limit.
        if (m_Pending.size() > kMaxPendingBytes) {
            m_bOverflow = true;
            m_Pending.clear();
            Close();
            return;
        }
    }
}

void ktSocket_Telnet::TakeLines()
{
    std::size_t start = 0;
    for (std::size_t cr = m_Pending.find('\r'); cr != std::string::npos; cr = m_Pending.find('\r', start)) {
        std::size_t end = cr + 1;
        // A CR as the last pending byte ends its line at once; an LF arriving in the next read
        // then starts the following line.
        if (end < m_Pending.size() && m_Pending[end] == '\n')
            ++end;
        const std::string_view line = std::string_view(m_Pending).substr(start, end - start);
        start = end;
        if (!m_bForwardLines)
            m_Lines.push_back(line);
        else if (m_pSink != nullptr)
            m_pSink->WriteLogLine(std::string(line));
    }
    // Drops the lines just taken and leaves the unfinished text at the front for the next read.
    m_Pending.erase(0, start);
}
