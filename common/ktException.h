#pragma once
// The exception thrown by sockets and message-file operations. It carries the
// user-visible text that the catcher logs and, where it has them, the number
// of that string-table text and the errno of the system call that failed, so
// that a catcher can tell one failure from another without reading the text.
// Thrown by value, caught by reference.

#include "common/ktFormat.h"
#include "platform/files/Files.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

class ktException : public std::exception {
public:
    ktException() : m_Text("no reason given") {}
    explicit ktException(std::string text) : m_Text(std::move(text)) {}
    // A text not from the string table, with errno `error`.
    ktException(std::string text, int error) : m_Text(std::move(text)), m_Errno(error) {}
    // The string-table text `id` as formatted, and errno `error` (0: none).
    ktException(TextId id, std::string text, int error = 0) : m_Text(std::move(text)), m_Id(id), m_Errno(error) {}

    // The string-table text `id` formatted with the values.
    template <class... Values> static ktException FromTable(TextId id, Values... values)
    {
        return {id, FormatResourceString(id, values...)};
    }

    const char* what() const noexcept override { return m_Text.c_str(); }
    std::string GetText() const { return m_Text; }
    // The number of the text, when it came from the string table.
    std::optional<TextId> GetTextId() const { return m_Id; }
    // The errno of the failed system call, 0 when none was named.
    int GetErrno() const { return m_Errno; }
    // True when a wait ran out (connecting, sending, or waiting for an answer):
    // the peer may answer another time, unlike one that refused.
    bool IsTimeout() const
    {
        return m_Errno == ETIMEDOUT || m_Id == TextId::TimeoutConnect || m_Id == TextId::TimeoutMessage ||
               m_Id == TextId::TimeoutSend || m_Id == TextId::DataTimeout;
    }

private:
    std::string m_Text;
    std::optional<TextId> m_Id;
    int m_Errno = 0;
};

// Thrown by a socket that has ended its connection itself: the program is
// stopping, or a limit that no arriving data stretches ran out. Nothing more
// can be read or sent on that connection, so a caller ends its dialogue
// instead of resuming it with the next message.
class ktConnectionEnded : public ktException {
public:
    using ktException::ktException;
};

// Thrown by a line socket for a line longer than it keeps (kMaxPendingBytes):
// the line was read through to its end and dropped, and the connection goes
// on with the line after it. Bytes() is the length of the line as received,
// line end included, for a reader that counts what it was sent.
class ktLineTooLong : public ktException {
public:
    explicit ktLineTooLong(std::uint64_t bytes)
        : ktException(FromTable(TextId::LineDropped, static_cast<long long>(bytes))), m_nBytes(bytes)
    {
    }
    std::uint64_t Bytes() const { return m_nBytes; }

private:
    std::uint64_t m_nBytes;
};

// Thrown when a file cannot be opened or written for a reason the system gave
// (a folder not writable or gone, a full disk): the text is `what` (naming the
// file) followed by ": " and the text of errno `error`, which GetErrno gives. A
// caller that meets one reason for many files can name each file with What()
// and give the reason once.
class ktFileError : public ktException {
public:
    ktFileError(std::string what, int error) : ktFileError(std::move(what), platform::ErrnoText(error), error) {}
    // The failure a file primitive reported: its reason and errno.
    ktFileError(std::string what, const platform::FileStatus& failure)
        : ktFileError(std::move(what), failure.text, failure.error)
    {
    }

    const std::string& What() const { return m_What; }
    const std::string& Reason() const { return m_Reason; }

private:
    ktFileError(std::string what, std::string reason, int error)
        : ktException(what + ": " + reason, error), m_What(std::move(what)), m_Reason(std::move(reason))
    {
    }

    std::string m_What;
    std::string m_Reason;
};
