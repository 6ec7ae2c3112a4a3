#include "ZelmorSrv/cycle/ImapDialogue.h"

#include "common/ktAbstractSocket.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktUtil.h"

#include <charconv>
#include <optional>

namespace {

constexpr int kTextNoHost = 36;
constexpr int kTextLoginRefused = 38;
constexpr int kTextImapError = 235;

[[noreturn]] void Fail(const char* command, const std::string& line)
{
    throw ktException(FormatResourceString(kTextImapError, command, StripControlChars(line).c_str()));
}

// The second word of a reply line (its line end dropped) is "OK".
bool IsOk(std::string_view line)
{
    return TrimTrailingWhiteSpace(GetSecondWord(line)) == "OK";
}

// The byte count of a literal announced at the end of `line` ("{123}" CR LF).
std::optional<std::int64_t> LiteralAtEnd(std::string_view line)
{
    line = TrimTrailingWhiteSpace(line);
    if (!line.ends_with('}'))
        return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos || open + 2 > line.size() - 1)
        return std::nullopt;
    std::int64_t count = 0;
    const char* first = line.data() + open + 1;
    const char* last = line.data() + line.size() - 1;
    const auto [end, error] = std::from_chars(first, last, count);
    if (error != std::errc() || end != last || count < 0 || count > ImapDialogue::kMaxLiteralBytes)
        return std::nullopt;
    return count;
}

// The line is an untagged FETCH answer of message `number`.
bool IsFetchOf(std::string_view line, int number)
{
    const std::string head = "* " + std::to_string(number) + " FETCH";
    return ToUpperAscii(line.substr(0, head.size())) == head;
}

// The words of a FETCH answer line, split at blanks, parentheses and line ends.
std::vector<std::string_view> FetchWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find_first_of(" ()\r\n", start), line.size());
        if (end > start)
            words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

} // namespace

std::string ImapQuoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

ImapDialogue::ImapDialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user)
    : m_Socket(socket), m_Server(server), m_UidPrefix(server + "!" + user + "!")
{
}

std::string ImapDialogue::Send(const std::string& command, bool bodyFetch)
{
    if (m_Step != Step::Commands)
        FinishFetch();
    std::string tag = (bodyFetch ? "zelmor" : "") + std::to_string(m_nTag++) + "kt";
    m_Socket.Drain();
    m_Socket.WriteLine(tag + " " + command + "\r\n");
    return tag;
}

std::string ImapDialogue::ReadCompletion(const std::string& tag,
                                         const std::function<void(const std::string&)>& untagged)
{
    const std::string tagged = tag + " ";
    for (;;) {
        std::string line = m_Socket.ReadReply();
        if (line.starts_with(tagged))
            return line;
        if (untagged)
            untagged(line);
        SkipLiterals(std::move(line));
    }
}

void ImapDialogue::SkipLiterals(std::string line)
{
    while (const std::optional<std::int64_t> count = LiteralAtEnd(line))
        line = SkipBytes(*count);
}

std::string ImapDialogue::SkipBytes(std::int64_t count)
{
    while (count > 0) {
        std::string line = ReadMessageLine(m_Socket);
        const auto size = static_cast<std::int64_t>(line.size());
        if (size > count)
            return line.substr(static_cast<std::size_t>(count));
        count -= size;
    }
    return ReadMessageLine(m_Socket); // the literal ended with its line: the answer goes on in the next
}

void ImapDialogue::Login(const std::string& greeting, const std::string& user, const std::string& password)
{
    CheckLoginText(user, password);
    if (TrimTrailingWhiteSpace(GetSecondWord(greeting)) != "OK")
        throw ktException(FormatResourceString(kTextNoHost, m_Server.c_str(), StripControlChars(greeting).c_str()));
    m_bNoSearch = greeting.find(kNoSearchGreeting) != std::string::npos;
    const std::string completion = ReadCompletion(Send("LOGIN " + ImapQuoted(user) + " " + ImapQuoted(password)), {});
    if (!IsOk(completion))
        throw ktException(FormatResourceString(kTextLoginRefused, StripControlChars(completion).c_str()));
}

void ImapDialogue::List(std::vector<cPOP_Message>& list)
{
    list.clear();
    m_nExists = 0;
    const std::string selected = ReadCompletion(Send("SELECT INBOX"), [&](const std::string& line) {
        const std::string upper = ToUpperAscii(line);
        const std::size_t exists = upper.find("EXISTS");
        if (exists != std::string::npos && exists > 0)
            m_nExists = LeadingNumber(std::string_view(upper).substr(std::min<std::size_t>(2, upper.size())));
    });
    if (!IsOk(selected))
        throw ktException(FormatResourceString(kTextLoginRefused, StripControlChars(selected).c_str()));

    bool searched = false;
    std::optional<std::string> found;
    if (!m_bNoSearch) {
        const std::string completion = ReadCompletion(Send("SEARCH UNDELETED"), [&](const std::string& line) {
            if (!found && ToUpperAscii(line.substr(0, 8)) == "* SEARCH")
                found = line;
        });
        searched = IsOk(completion);
    }
    if (!searched) {
        for (int number = 1; number <= m_nExists; ++number)
            ListOne(number, list);
        return;
    }
    if (!found)
        return;
    std::vector<int> numbers;
    std::string_view rest = *found;
    bool firstWord = true;
    while (!rest.empty()) {
        const std::size_t blank = std::min(rest.find(' '), rest.size());
        const std::string_view word = TrimWhiteSpace(rest.substr(0, blank));
        rest.remove_prefix(std::min(blank + 1, rest.size()));
        if (firstWord) {
            firstWord = false;
            continue;
        }
        if (word.empty())
            break;
        if (word != "*" && word != "SEARCH")
            numbers.push_back(LeadingNumber(word));
    }
    for (const int number : numbers)
        ListOne(number, list);
}

void ImapDialogue::ListOne(int number, std::vector<cPOP_Message>& list)
{
    std::string answer;
    const std::string completion =
        ReadCompletion(Send(FormatString("FETCH %d (UID RFC822.SIZE)", number)), [&](const std::string& line) {
            if (answer.empty() && IsFetchOf(line, number) && line.find("UID") != std::string::npos)
                answer = line;
        });
    if (!IsOk(completion) || answer.empty())
        Fail("FETCH UID", completion);
    if (answer.find("RFC822.SIZE") == std::string::npos)
        Fail("FETCH SIZE", completion);
    std::string_view uid;
    std::string_view size;
    const std::vector<std::string_view> words = FetchWords(answer);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string upper = ToUpperAscii(words[i]);
        if (upper == "UID")
            uid = words[i + 1];
        else if (upper == "RFC822.SIZE")
            size = words[i + 1];
    }
    cPOP_Message entry;
    entry.m_nNumber = number;
    entry.m_nSize = LeadingNumber(size);
    entry.m_Key = m_UidPrefix + std::string(uid);
    list.push_back(std::move(entry));
}

void ImapDialogue::StartRetrieval(const cPOP_Message& entry)
{
    m_FetchTag = Send(FormatString("FETCH %d (BODY.PEEK[])", entry.m_nNumber), true);
    const std::string tagged = m_FetchTag + " ";
    for (;;) {
        std::string line = m_Socket.ReadReply();
        if (line.starts_with(tagged))
            Fail("FETCH RFC822", line); // answered without the text
        const std::optional<std::int64_t> count = LiteralAtEnd(line);
        if (IsFetchOf(line, entry.m_nNumber) && count) {
            m_nLiteralLeft = *count;
            m_AfterLiteral.clear();
            m_Completion.clear();
            m_Step = Step::InLiteral;
            return;
        }
        SkipLiterals(std::move(line)); // an answer to nothing asked
    }
}

bool ImapDialogue::NextLine(std::string& line)
{
    if (m_Step != Step::InLiteral)
        return false;
    if (m_nLiteralLeft == 0) {
        FinishFetch();
        return false;
    }
    line = ReadMessageLine(m_Socket);
    const auto size = static_cast<std::int64_t>(line.size());
    if (size <= m_nLiteralLeft) {
        m_nLiteralLeft -= size;
        return true;
    }
    // The literal ends inside this line: the rest belongs to the answer.
    m_AfterLiteral = line.substr(static_cast<std::size_t>(m_nLiteralLeft));
    line.resize(static_cast<std::size_t>(m_nLiteralLeft));
    m_nLiteralLeft = 0;
    return true;
}

void ImapDialogue::FinishFetch()
{
    if (m_Step == Step::InLiteral) {
        std::string rest;
        if (m_nLiteralLeft > 0)
            rest = SkipBytes(m_nLiteralLeft); // the text of a message whose reading failed
        else if (!m_AfterLiteral.empty())
            rest = std::move(m_AfterLiteral);
        else
            rest = ReadMessageLine(m_Socket);
        m_nLiteralLeft = 0;
        m_AfterLiteral.clear();
        m_Step = Step::AfterLiteral;
        SkipLiterals(std::move(rest));
    }
    m_Completion = ReadCompletion(m_FetchTag, {});
    m_Step = Step::Commands;
}

void ImapDialogue::CheckCompletion()
{
    if (!IsOk(ToUpperAscii(m_Completion)))
        Fail("FETCH RFC822", m_Completion);
}

void ImapDialogue::Delete(const cPOP_Message& entry)
{
    const std::string completion =
        ReadCompletion(Send(FormatString("STORE %d +FLAGS (\\Seen \\Deleted)", entry.m_nNumber)), {});
    if (!IsOk(completion))
        Fail("STORE +FLAGS", completion);
    m_bMarkedDeleted = true;
}

bool ImapDialogue::End()
{
    bool expunged = false;
    if (m_bMarkedDeleted) {
        const std::string completion = ReadCompletion(Send("EXPUNGE"), {});
        if (!IsOk(completion))
            Fail("EXPUNGE", completion);
        expunged = true;
    }
    Send("LOGOUT");
    try {
        m_Socket.ReadLine();
    } catch (const ktException&) {
        // the server may close without answering
    }
    return expunged;
}
