/*
 * Reads one reply through a state machine. Add cuts the status and header bytes into lines,
 * gathering each in m_Partial until its LF arrives, and TakeHeaderLine sends each line to
 * TakeStatusLine or TakeField; a blank line calls StartBody, and the bytes after it go to AddBody.
 * Every error passes through Fail, which sets the Failed state, records the reason and drops the
 * buffered text, so Finished turns true and a later Add takes nothing and returns false. End
 * settles a reply that is still open when the connection closes.
 */
#include "common/ktHttpReply.h"

#include "common/ktText.h"

#include <charconv>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of digits only, within the range of `value`.
template <typename Number> bool ParseDecimal(std::string_view text, Number& value)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!IsDigit(c))
            return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

ktHttpReply::ktHttpReply(std::size_t maxHeaderBytes, std::size_t maxBodyBytes)
    : m_nMaxHeaderBytes(maxHeaderBytes), m_nMaxBodyBytes(maxBodyBytes)
{
}

bool ktHttpReply::Fail(HttpFailure failure)
{
    m_State = State::Failed;
    m_Failure = failure;
    m_Partial.clear();
    m_Body.clear();
    return false;
}

bool ktHttpReply::Add(std::string_view bytes)
{
    while (!bytes.empty() && (m_State == State::StatusLine || m_State == State::Header)) {
        // Each pass takes the bytes up to and including the next LF, or all that are left when
        // there is none. The limit is counted before anything is appended, so it holds for a line
        // split over several Add calls.
        const std::size_t lineEnd = bytes.find('\n');
        const std::size_t taken = lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1;
        m_nHeaderBytes += taken;
        if (m_nHeaderBytes > m_nMaxHeaderBytes)
            return Fail(HttpFailure::TooLarge);
        m_Partial.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (lineEnd == std::string_view::npos)
            break;
        // m_Partial is cleared after the move because a moved-from string has no set value.
        std::string line = std::move(m_Partial);
        m_Partial.clear();
        // The last byte is always the LF that ended the line; a CR before it goes too, so both LF
        // and CR LF line ends are read.
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!TakeHeaderLine(line))
            return false;
    }
    // Bytes that follow the blank line in the same call belong to the body.
    if (m_State == State::Body && !bytes.empty())
        AddBody(bytes);
    return !Finished();
}

void ktHttpReply::End(bool clean)
{
    if (Finished())
        return;
    // Only a body without Content-Length may end with the connection. A clean end during the
    // header, a short Content-Length body, or any reset gives Truncated.
    if (m_State == State::Body && clean && !m_ContentLength) {
        m_State = State::Complete;
        return;
    }
    Fail(HttpFailure::Truncated);
}

bool ktHttpReply::TakeHeaderLine(std::string_view line)
{
    if (m_State == State::StatusLine)
        return TakeStatusLine(line);
    if (TrimWhiteSpace(line).empty())
        return StartBody();
    return TakeField(line);
}

bool ktHttpReply::TakeStatusLine(std::string_view line)
{
    line = TrimWhiteSpace(line);
    if (line.empty())
        return true; // blank lines ahead of the status line are skipped
    // HTTP/<version> <three digits>[ <reason>]
    constexpr std::string_view kPrefix = "HTTP/";
    const std::size_t space = line.find(' ');
    // space == kPrefix.size() refuses an empty version, as in "HTTP/ 200".
    if (!line.starts_with(kPrefix) || space == std::string_view::npos || space == kPrefix.size())
        return Fail(HttpFailure::Malformed);
    std::string_view code = line.substr(space + 1);
    const std::size_t codeEnd = code.find(' ');
    if (codeEnd != std::string_view::npos)
        code = code.substr(0, codeEnd);
    // "HTTP/1.0 200 OK" gives the code "200"; "099" parses to 99 and is refused, as are "20" and
    // "2000".
    if (code.size() != 3 || !ParseDecimal(code, m_nStatus) || m_nStatus < 100)
        return Fail(HttpFailure::Malformed);
    m_State = State::Header;
    return true;
}

bool ktHttpReply::TakeField(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return true; // a continuation or stray line: no field this reader needs
    const std::string_view name = TrimWhiteSpace(line.substr(0, colon));
    const std::string_view value = TrimWhiteSpace(line.substr(colon + 1));
    // Field names are compared without regard to case.
    if (EqualsNoCase(name, "Content-Length")) {
        std::size_t length = 0;
        if (!ParseDecimal(value, length))
            return Fail(HttpFailure::Malformed);
        // Two different lengths leave the end of the body unknown.
        if (m_ContentLength && *m_ContentLength != length)
            return Fail(HttpFailure::Malformed);
        m_ContentLength = length;
    } else if (EqualsNoCase(name, "Transfer-Encoding") && !EqualsNoCase(value, "identity")) {
        return Fail(HttpFailure::Unsupported);
    }
    return true;
}

bool ktHttpReply::StartBody()
{
    // The body limit is checked before reserve, so an oversized length allocates nothing.
    if (m_ContentLength) {
        if (*m_ContentLength > m_nMaxBodyBytes)
            return Fail(HttpFailure::TooLarge);
        m_Body.reserve(*m_ContentLength);
    }
    m_State = State::Body;
    // The optional equals 0 only when it holds 0: such a reply is complete at its blank line.
    if (m_ContentLength == 0u)
        m_State = State::Complete;
    return true;
}

bool ktHttpReply::AddBody(std::string_view bytes)
{
    if (m_ContentLength) {
        // With a length of 10, 7 bytes held and 5 arriving, only 3 are appended; the rest are
        // dropped.
        const std::size_t wanted = *m_ContentLength - m_Body.size();
        m_Body.append(bytes.substr(0, wanted));
        if (m_Body.size() == *m_ContentLength)
            m_State = State::Complete;
        return true;
    }
    // The limit is tested by subtraction so that the sum of the sizes cannot overflow.
    if (bytes.size() > m_nMaxBodyBytes - m_Body.size())
        return Fail(HttpFailure::TooLarge);
    m_Body.append(bytes);
    return true;
}
