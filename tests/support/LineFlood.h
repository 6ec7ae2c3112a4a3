#pragma once
// A flood of blank lines ("\r\n") into a ktSocket whose reader takes nothing
// for a while: the checks that the socket takes it in bounded steps.

#include "common/ktSocket.h"
#include "platform/eventloop/Clock.h"
#include "platform/eventloop/EventLoop.h"

#include <cstddef>
#include <string>

// `count` blank lines in one text.
std::string BlankLines(std::size_t count);

// The most blank lines a flooded socket may hold unread: its bound in bytes
// (one receive may overshoot it), at two bytes a line.
int MostQueuedBlankLines();

// Serves `loop` for 300 ms of `clock` while nothing is read, then expects the
// received text within the socket's bounds: no more lines made than the bound
// in lines, and no more blank lines held than MostQueuedBlankLines.
void ExpectQueueBoundedWhileUnread(platform::EventLoop& loop, const platform::Clock& clock, ktSocket& socket);

// Reads `count` lines, every one of them: true when all were blank.
bool ReadBlankLines(ktSocket& socket, std::size_t count);
