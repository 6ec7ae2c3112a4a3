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
