/*
 * Helpers for a blank-line flood test: they build the flood text, pump the loop while nothing is
 * read, then check and drain the socket's queue.
 */
#include "tests/support/LineFlood.h"

#include <gtest/gtest.h>

std::string BlankLines(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "\r\n";
    return text;
}

int MostQueuedBlankLines()
{
    return static_cast<int>((ktSocket::kMaxQueuedBytes + ktSocket::kReceiveChunk) / 2);
}

void ExpectQueueBoundedWhileUnread(platform::EventLoop& loop, const platform::Clock& clock, ktSocket& socket)
{
    const platform::Millis until = clock.Now() + 300;
    while (clock.Now() < until)
        loop.Pump(until - clock.Now());
    EXPECT_LE(socket.m_Lines.size(), ktSocket::kMaxQueuedLines);
    EXPECT_LE(socket.GetLineCount(), MostQueuedBlankLines());
}

bool ReadBlankLines(ktSocket& socket, std::size_t count)
{
    bool allBlank = true;
    for (std::size_t i = 0; i < count; ++i)
        allBlank = socket.ReadLine() == "\r\n" && allBlank;
    return allBlank;
}
