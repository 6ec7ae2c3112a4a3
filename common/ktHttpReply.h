#pragma once
// Incremental reader of one HTTP/1.0 reply: status line, header, body.
//
// Hostile input: every byte comes from the server or the proxy. The status
// line and header together are limited to kMaxHttpHeaderBytes and the body to
// kMaxHttpBodyBytes; a Content-Length beyond the body limit fails before any
// body byte is stored. Numbers are parsed with range checks.
//
// The body ends where Content-Length says (bytes after it are ignored) or,
// without one, when the connection closes cleanly. A transfer coding other
// than "identity" is refused: a client that asks with HTTP/1.0 must not get
// one, and handing its framing on as the document would corrupt it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The most bytes of status line and header fields of one reply (64 KiB).
inline constexpr std::size_t kMaxHttpHeaderBytes = 64 * 1024;
// The most bytes of one reply body (256 MiB; signature files run to tens of MiB).
inline constexpr std::size_t kMaxHttpBodyBytes = 256 * 1024 * 1024;

// Why a download failed.
enum class HttpFailure {
    None,
    BadRequest,  // host, port or request text unusable (a line break, a bad port)
    Bind,        // the socket could not be made on the source address
    Connect,     // refused, unknown host, or no connection within the time-out
    Send,        // the request could not be sent
    Timeout,     // nothing arrived for the time-out while the reply was awaited
    Malformed,   // no HTTP status line, or a header field that cannot be read
    TooLarge,    // the header or the body is beyond its limit
    Unsupported, // a transfer coding other than identity
    Truncated,   // the connection ended before the reply was complete
    Status,      // the status is not a success (2xx)
};
// Trouble on the way (no connection, a silent or vanished server) may pass;
// what the server or the request said will not.
inline bool IsTemporary(HttpFailure failure)
{
    return failure == HttpFailure::Connect || failure == HttpFailure::Send || failure == HttpFailure::Timeout ||
           failure == HttpFailure::Truncated;
}

class ktHttpReply {
public:
    enum class State { StatusLine, Header, Body, Complete, Failed };

    explicit ktHttpReply(std::size_t maxHeaderBytes = kMaxHttpHeaderBytes,
                         std::size_t maxBodyBytes = kMaxHttpBodyBytes);

    // Takes the next bytes received. Returns true while more are wanted.
    bool Add(std::string_view bytes);
    // The connection ended: `clean` for an orderly close, false for a reset.
    // A body without Content-Length is complete only at a clean end.
    void End(bool clean);

    State GetState() const { return m_State; }
    bool HeaderDone() const { return m_State == State::Body || m_State == State::Complete; }
    bool Finished() const { return m_State == State::Complete || m_State == State::Failed; }
    HttpFailure Failure() const { return m_Failure; }
    // The status code; 0 until the status line was read.
    int Status() const { return m_nStatus; }
    // The body received so far.
    const std::string& Body() const { return m_Body; }
    std::string TakeBody() { return std::move(m_Body); }

private:
    bool Fail(HttpFailure failure);
    // Handles one line of the status line or header (without its line end).
    bool TakeHeaderLine(std::string_view line);
    bool TakeStatusLine(std::string_view line);
    bool TakeField(std::string_view line);
    // Moves to the body once the header has ended.
    bool StartBody();
    bool AddBody(std::string_view bytes);

    std::size_t m_nMaxHeaderBytes;
    std::size_t m_nMaxBodyBytes;
    State m_State = State::StatusLine;
    HttpFailure m_Failure = HttpFailure::None;
    int m_nStatus = 0;
    std::size_t m_nHeaderBytes = 0;
    // Header text received after the last complete line.
    std::string m_Partial;
    std::optional<std::size_t> m_ContentLength;
    std::string m_Body;
};
