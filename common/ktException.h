#pragma once
// The exception thrown by sockets and message-file operations. It carries the
// user-visible text that the catcher logs. Thrown by value, caught by reference.

#include <string>
#include <utility>

class ktException {
public:
    ktException() : m_Text("no reason given") {}
    explicit ktException(std::string text) : m_Text(std::move(text)) {}

    std::string GetText() const { return m_Text; }

    std::string m_Text;
};

// Thrown by a socket that has ended its connection itself: the program is
// stopping, or a limit that no arriving data stretches ran out. Nothing more
// can be read or sent on that connection, so a caller ends its dialogue
// instead of resuming it with the next message.
class ktConnectionEnded : public ktException {
public:
    using ktException::ktException;
};
