#pragma once
// The exception thrown by sockets and message-file operations. It carries the
// user-visible text that the catcher logs. Thrown by value, caught by reference.

#include <string>
#include <utility>

class ktException {
public:
    ktException() : m_Text("no reason given") {}
    explicit ktException(std::string text) : m_Text(std::move(text)) {}
    // Polymorphic, so that a catcher can tell the kinds below apart.
    virtual ~ktException() = default;
    ktException(const ktException&) = default;
    ktException(ktException&&) = default;
    ktException& operator=(const ktException&) = default;
    ktException& operator=(ktException&&) = default;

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

// Thrown when a file cannot be opened or written for a reason the system gave
// (a folder not writable or gone, a full disk): the text is `what` (naming the
// file) followed by ": " and the reason. A caller that meets one reason for
// many files can name each file with What() and give the reason once.
class ktFileError : public ktException {
public:
    ktFileError(std::string what, std::string reason)
        : ktException(what + ": " + reason), m_What(std::move(what)), m_Reason(std::move(reason))
    {
    }

    const std::string& What() const { return m_What; }
    const std::string& Reason() const { return m_Reason; }

private:
    std::string m_What;
    std::string m_Reason;
};
