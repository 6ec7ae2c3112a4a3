/*
 * Runs an IMAP session: LOGIN, then SELECT and SEARCH to list numbers, a chunked FETCH of UID and
 * size, body fetches read from their literal, one STORE per batch of deletions, and EXPUNGE and
 * LOGOUT. Each command gets a tag and is queued in m_Unsent, which is flushed before answers are
 * read; m_InFlight keeps the send order and m_Open the tags still unanswered. A completion for
 * another open tag is kept in m_Completed, or dropped if its tag is in m_Abandoned. While m_Step
 * shows an unfinished literal, Send, TakeOldest and ReadReply first finish it. A body takes
 * SendRetrieval, StartRetrieval, then NextLine or NextLines until NextLine gives false, then
 * CheckCompletion.
 */
#include "ZelmorSrv/cycle/ImapDialogue.h"

#include "ZelmorSrv/cycle/MailKeys.h"

#include "common/ktAbstractSocket.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktUtil.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

// Fails the whole dialogue rather than one mail; control characters are stripped from the server's
// line.
[[noreturn]] void Fail(const char* command, const std::string& line)
{
    throw ktException::FromTable(TextId::ImapError, command, StripControlChars(line).c_str());
}

// A body fetch answered without the text: this mail fails, and the dialogue
// is in step (the completion was read).
[[noreturn]] void Refused(const std::string& completion)
{
    throw MailFault(FormatResourceString(TextId::ImapError, "FETCH RFC822", StripControlChars(completion).c_str()),
                    false);
}

// The second word of a reply line (its line end dropped) is "OK".
bool IsOk(std::string_view line)
{
    // The match is case-sensitive: callers that accept a lower-case "ok" upper-case the line
    // first.
    return TrimTrailingWhiteSpace(GetSecondWord(line)) == "OK";
}

// The byte count of a literal announced at the end of `line` ("{123}" CR LF).
std::optional<std::int64_t> LiteralAtEnd(std::string_view line)
{
    line = TrimTrailingWhiteSpace(line);
    // Example: "* 3 FETCH (BODY[] {120}" followed by CR LF gives 120.
    if (!line.ends_with('}'))
        return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos || open + 2 > line.size() - 1)
        return std::nullopt;
    std::int64_t count = 0;
    const char* first = line.data() + open + 1;
    const char* last = line.data() + line.size() - 1;
    const auto [end, error] = std::from_chars(first, last, count);
    // Trailing characters as in "{12a}", negative counts and counts above kMaxLiteralBytes all
    // give no literal, so the line is handled as a plain reply.
    if (error != std::errc() || end != last || count < 0 || count > ImapDialogue::kMaxLiteralBytes)
        return std::nullopt;
    return count;
}

// What may follow the literal of a FETCH answer on its line: further items
// (" FLAGS (\\Seen)", possibly with a literal of their own) and the closing
// parenthesis, or the closing parenthesis alone.
bool IsRestOfFetch(std::string_view rest)
{
    rest = TrimTrailingWhiteSpace(rest);
    // Example: " FLAGS (\Seen))" passes, while "X)" does not, since it lacks the leading blank.
    return rest == ")" || (rest.starts_with(' ') && (rest.ends_with(')') || LiteralAtEnd(rest)));
}

// The UIDVALIDITY value of a SELECT answer line ("* OK [UIDVALIDITY 42] ..."); "" when it has none.
std::string UidValidityOf(std::string_view line)
{
    const std::string upper = ToUpperAscii(line);
    // Upper-casing ASCII keeps the length, so `at` also indexes the original line.
    const std::size_t at = upper.find("[UIDVALIDITY ");
    if (at == std::string::npos)
        return {};
    // 13 is the length of "[UIDVALIDITY "; only the digits after it are kept, so "[UIDVALIDITY
    // 42]" gives "42".
    const std::string_view value = line.substr(at + 13);
    return std::string(value.substr(0, value.find_first_not_of("0123456789")));
}

// The line is an untagged FETCH answer of message `number`.
bool IsFetchOf(std::string_view line, int number)
{
    const std::string head = "* " + std::to_string(number) + " FETCH";
    // Only the head is compared, in any case; for number 5, "* 50 FETCH" fails because its head
    // reads "* 50 FETC".
    return ToUpperAscii(line.substr(0, head.size())) == head;
}

// The words of a FETCH answer line, split at blanks, parentheses and line ends.
std::vector<std::string_view> FetchWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        // Empty pieces are skipped: "* 3 FETCH (UID 17)" gives *, 3, FETCH, UID and 17.
        const std::size_t end = std::min(line.find_first_of(" ()\r\n", start), line.size());
        if (end > start)
            words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

} // namespace

std::string ImapSequenceSet(std::span<const int> numbers)
{
    // Consecutive runs collapse in the given order, without sorting: {1, 2, 3, 7, 9, 10} gives
    // "1:3,7,9:10", and an empty span gives "".
    std::string set;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t last = i;
        // Compared in 64 bits so that INT_MAX + 1 does not overflow.
        while (last + 1 < numbers.size() && std::int64_t{numbers[last + 1]} == std::int64_t{numbers[last]} + 1)
            ++last;
        if (!set.empty())
            set += ',';
        set += std::to_string(numbers[i]);
        if (last > i)
            set += ':' + std::to_string(numbers[last]);
        i = last + 1;
    }
    return set;
}

std::string ImapQuoted(std::string_view text)
{
    // Only backslash and double quote are escaped.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

ImapDialogue::ImapDialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user)
    : m_Socket(socket), m_Server(server), m_UidPrefix(MailKeys::AccountPrefix(server, user))
{
}

void ImapDialogue::Send(const std::string& command, int bodyOf)
{
    // An unfinished body fetch is read to its end first, so later replies are read in step.
    if (m_Step != Step::Commands)
        FinishFetch();
    // The socket is drained only when no tagged answer is outstanding, so nothing awaited is lost.
    if (m_Open.empty())
        m_Socket.Drain();
    std::string tag = (bodyOf != 0 ? "zelmor" : "") + std::to_string(m_nTag++) + "kt";
    m_Unsent.Add(tag + " " + command + "\r\n");
    m_Open.insert(tag);
    // m_Open holds the tag until its completion is read, and m_InFlight gives TakeOldest the send
    // order.
    m_InFlight.push_back({std::move(tag), bodyOf});
}

ImapDialogue::Sent ImapDialogue::TakeOldest()
{
    // Needs a command in flight; queued commands go out before its answer is awaited.
    m_Unsent.Flush(m_Socket);
    if (m_Step != Step::Commands)
        FinishFetch();
    Sent oldest = std::move(m_InFlight.front());
    m_InFlight.pop_front();
    return oldest;
}

std::string ImapDialogue::Answer(const Untagged& untagged)
{
    return ReadCompletion(TakeOldest().tag, untagged);
}

std::string ImapDialogue::Command(const std::string& command, const Untagged& untagged)
{
    const platform::Millis start = ExchangeStart();
    Send(command);
    std::string completion = Answer(untagged);
    Answered(start);
    return completion;
}

std::string ImapDialogue::ReadCompletion(const std::string& tag, const Untagged& untagged)
{
    // A completion kept while another command was awaited is returned without reading.
    std::string line;
    if (TakeEarlyCompletion(tag, line))
        return line;
    const std::string tagged = tag + " ";
    for (;;) {
        line = NextReply();
        if (line.starts_with(tagged)) {
            m_Open.erase(tag);
            return line;
        }
        // This is another open command's completion arriving out of order: it is kept or dropped,
        // and not passed to the callback.
        if (KeepEarlyCompletion(line))
            continue;
        // Only the line announcing a literal reaches the callback; the literal and any text after
        // it are skipped, so none of it is read as replies.
        if (untagged)
            untagged(line);
        SkipLiterals(std::move(line));
    }
}

std::string ImapDialogue::NextReply()
{
    // Holds the start of the next body answer, read by ReadUpToCompletion, and is taken only once.
    if (!m_ReadAhead.empty())
        return std::exchange(m_ReadAhead, {});
    return ReadReply();
}

std::string ImapDialogue::ReadReply()
{
    m_Unsent.Flush(m_Socket);
    // A mail whose reading failed inside its literal (its file could not be
    // written) leaves the rest of the literal on the connection: it is read
    // and dropped before the next reply, which would otherwise be looked for
    // in the mail's text.
    if (m_Step != Step::Commands)
        FinishFetch();
    return m_Socket.ReadReply();
}

bool ImapDialogue::KeepEarlyCompletion(const std::string& line)
{
    // The first word is the tag; a line with no blank is looked up whole.
    const auto open = m_Open.find(std::string_view(line).substr(0, line.find(' ')));
    if (open == m_Open.end())
        return false;
    // An abandoned tag's completion is dropped and the tag is forgotten.
    if (m_Abandoned.erase(*open) == 0)
        m_Completed.emplace(*open, line);
    m_Open.erase(open);
    return true;
}

bool ImapDialogue::TakeEarlyCompletion(const std::string& tag, std::string& line)
{
    const auto early = m_Completed.find(tag);
    if (early == m_Completed.end())
        return false;
    line = std::move(early->second);
    m_Completed.erase(early);
    return true;
}

void ImapDialogue::SkipLiterals(std::string line)
{
    // Text after a literal may announce another literal, so the rest line returned is checked
    // again.
    while (const std::optional<std::int64_t> count = LiteralAtEnd(line))
        line = SkipBytes(*count);
}

std::string ImapDialogue::SkipBytes(std::int64_t count)
{
    std::string line;
    while (count > 0) {
        const std::uint64_t size = PassOverLine(m_Socket, line);
        // Example: with 10 bytes left and a 12-byte line, its last 2 bytes are the rest of the
        // answer line.
        if (std::cmp_greater(size, count)) {
            // The rest of the answer line (none when the line was dropped).
            line.erase(0, static_cast<std::size_t>(count));
            return line;
        }
        count -= static_cast<std::int64_t>(size);
    }
    // Reached when whole lines used the count up exactly, or at once for a "{0}" literal.
    PassOverLine(m_Socket, line); // the literal ended with its line: the answer goes on in the next
    return line;
}

void ImapDialogue::Login(const std::string& greeting, const std::string& user, const std::string& password)
{
    CheckLoginText(user, password);
    // Any greeting whose second word is not OK ends the dialogue before a command is sent.
    if (TrimTrailingWhiteSpace(GetSecondWord(greeting)) != "OK")
        throw ktException(
            FormatResourceString(TextId::ImapUnreachable, m_Server.c_str(), StripControlChars(greeting).c_str()));
    // This greeting turns SEARCH off, and the listing then uses the EXISTS count.
    m_bNoSearch = greeting.find(kNoSearchGreeting) != std::string::npos;
    const std::string completion = Command("LOGIN " + ImapQuoted(user) + " " + ImapQuoted(password));
    if (!IsOk(completion))
        throw ktException::FromTable(TextId::ImapLoginRefused, StripControlChars(completion).c_str());
}

void ImapDialogue::List(std::vector<cPOP_Message>& list)
{
    list.clear();
    m_nExists = 0;
    m_UidValidity.clear();
    const std::string selected = Command("SELECT INBOX", [&](const std::string& line) {
        if (std::string validity = UidValidityOf(line); !validity.empty())
            m_UidValidity = std::move(validity);
        const std::string upper = ToUpperAscii(line);
        const std::size_t exists = upper.find("EXISTS");
        // The number is taken from after the leading "* ", as in "* 12 EXISTS"; a later EXISTS
        // line overwrites an earlier one.
        if (exists != std::string::npos && exists > 0)
            m_nExists = LeadingNumber(std::string_view(upper).substr(std::min<std::size_t>(2, upper.size())));
    });
    if (!IsOk(selected))
        throw ktException::FromTable(TextId::ImapSelectRefused, StripControlChars(selected).c_str());

    bool searched = false;
    std::optional<std::string> found;
    if (!m_bNoSearch) {
        const std::string completion = Command("SEARCH UNDELETED", [&](const std::string& line) {
            if (!found && ToUpperAscii(line.substr(0, 8)) == "* SEARCH")
                found = line;
        });
        searched = IsOk(completion);
    }
    std::vector<int> numbers;
    // With SEARCH off or refused, the numbers run from 1 to EXISTS, capped at ListingLimit(); a
    // negative count lists none.
    if (!searched) {
        // The EXISTS count is the server's word: only the numbers a listing may hold.
        NoteMailboxCount(static_cast<std::size_t>(std::max(m_nExists, 0)));
        const auto last = static_cast<int>(std::min<std::size_t>(std::max(m_nExists, 0), ListingLimit()));
        for (int number = 1; number <= last; ++number)
            numbers.push_back(number);
        return ListNumbers(numbers, list);
    }
    NoteMailboxCount(0);
    // SEARCH succeeded but named no message, so the listing is empty.
    if (!found)
        return;
    std::string_view rest = *found;
    ListedNumbers taken(ListingLimit());
    bool firstWord = true;
    // Example: for "* SEARCH 2 3 5", "*" and "SEARCH" are skipped and 2, 3 and 5 are offered to
    // `taken`; an empty word, as from a double blank, ends the parse.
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
        // ListedNumbers decides which numbers are kept, and its Named() becomes the mailbox count.
        if (word != "*" && word != "SEARCH" && taken.Take(LeadingNumber(word)))
            numbers.push_back(LeadingNumber(word));
    }
    NoteMailboxCount(taken.Named());
    ListNumbers(numbers, list);
}

void ImapDialogue::ListNumbers(const std::vector<int>& numbers, std::vector<cPOP_Message>& list)
{
    // The messages of a chunk, by number: the untagged FETCH line with the UID.
    std::unordered_map<int, std::string> answers;
    const auto takeAnswer = [&](const std::string& line) {
        if (line.find("UID") == std::string::npos || !line.starts_with("* "))
            return;
        const auto listed = answers.find(LeadingNumber(std::string_view(line).substr(2)));
        // Only numbers of the current chunk, found in a true FETCH answer, are recorded.
        if (listed == answers.end() || !IsFetchOf(line, listed->first))
            return;
        // The first answer counts, unless a later one for the same message
        // brings the size the first lacked (an unsolicited FETCH before it).
        std::string& answer = listed->second;
        if (answer.empty() ||
            (answer.find("RFC822.SIZE") == std::string::npos && line.find("RFC822.SIZE") != std::string::npos))
            answer = line;
    };
    // For example, the chunk {1, 2, 3} asks "FETCH 1:3 (UID RFC822.SIZE)"; every number needs an
    // answer with RFC822.SIZE, or the listing fails.
    for (std::size_t first = 0; first < numbers.size(); first += kListingChunk) {
        const std::span<const int> chunk(numbers.data() + first, std::min(kListingChunk, numbers.size() - first));
        answers.clear();
        for (const int number : chunk)
            answers.emplace(number, std::string());
        const std::string completion = Command("FETCH " + ImapSequenceSet(chunk) + " (UID RFC822.SIZE)", takeAnswer);
        if (!IsOk(completion))
            Fail("FETCH UID", completion);
        for (const int number : chunk) {
            const std::string& answer = answers.at(number);
            if (answer.empty())
                Fail("FETCH UID", completion);
            if (answer.find("RFC822.SIZE") == std::string::npos)
                Fail("FETCH SIZE", completion);
            std::string_view uid;
            std::string_view size;
            const std::vector<std::string_view> words = FetchWords(answer);
            // Each value is the word after UID or RFC822.SIZE, matched in any case.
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
    }
}

void ImapDialogue::SendRetrieval(const cPOP_Message& entry)
{
    // BODY.PEEK[] leaves \Seen unset; passing the number marks the tag as a body fetch.
    Send(FormatString("FETCH %d (BODY.PEEK[])", entry.m_nNumber), entry.m_nNumber);
}

void ImapDialogue::StartRetrieval(const cPOP_Message& entry)
{
    // Takes the oldest command in flight, so StartRetrieval calls must follow their SendRetrieval
    // calls in the same order.
    m_FetchTag = TakeOldest().tag;
    m_nNumber = entry.m_nNumber;
    m_nListed = entry.m_nSize;
    const std::string tagged = m_FetchTag + " ";
    // The answer was passed over when it came out of turn: asked for again.
    const auto refused = [&](const std::string& completion) {
        // Always throws, because a completion before the literal means no text came; if the
        // literal had passed out of turn and the completion is OK, the fault asks for the mail
        // again.
        if (m_PassedOver.erase(m_nNumber) != 0 && IsOk(ToUpperAscii(completion)))
            throw MailFault(
                FormatResourceString(TextId::ImapError, "FETCH RFC822", "its answer came out of turn; asked for again"),
                false, true);
        Refused(completion);
    };
    std::string line;
    if (TakeEarlyCompletion(m_FetchTag, line))
        refused(line);
    for (;;) {
        line = NextReply();
        if (line.starts_with(tagged)) {
            m_Open.erase(m_FetchTag);
            refused(line);
        }
        if (KeepEarlyCompletion(line))
            continue;
        const std::optional<std::int64_t> count = LiteralAtEnd(line);
        // Only this message's FETCH with a literal starts the body, and its count bounds NextLine
        // and NextLines.
        if (IsFetchOf(line, entry.m_nNumber) && count) {
            m_nLiteralLeft = *count;
            m_nLiteral = *count;
            m_AfterLiteral.clear();
            m_Step = Step::InLiteral;
            return;
        }
        NoteOutOfTurn(line);
        // A later fetch's body answer is noted in m_PassedOver before its literal is skipped.
        SkipLiterals(std::move(line)); // an answer to nothing asked, or out of turn
    }
}

bool ImapDialogue::NextLine(std::string& line)
{
    if (m_Step != Step::InLiteral)
        return false;
    if (m_nLiteralLeft == 0) {
        // The literal has been read; the rest of the answer decides whether the dialogue is still
        // in step.
        if (!EndOfAnswer()) {
            if (m_Open.contains(m_FetchTag))
                m_Abandoned.insert(m_FetchTag); // its completion is dropped when it comes
            throw MailFault(
                FormatResourceString(TextId::StrayText, m_nNumber, m_nListed, static_cast<long long>(m_nLiteral)),
                true);
        }
        // CheckCompletion takes this tag from the front of m_Unconfirmed.
        m_Unconfirmed.push_back(m_FetchTag);
        return false;
    }
    try {
        ReadMessageLine(m_Socket, line);
    } catch (const LineDropped& dropped) {
        CountDropped(dropped.Bytes());
        throw;
    }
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

void ImapDialogue::CountDropped(std::uint64_t bytes)
{
    if (std::cmp_less_equal(bytes, m_nLiteralLeft)) {
        m_nLiteralLeft -= static_cast<std::int64_t>(bytes);
        return;
    }
    // The literal ended inside the line: the rest of the answer line went with it.
    m_nLiteralLeft = 0;
    // NextLine now stops, and the next EndOfAnswer reads nothing more of the answer.
    m_Step = Step::AfterLiteral;
}

std::size_t ImapDialogue::NextLines(std::string& text, std::size_t maxBytes)
{
    if (m_Step != Step::InLiteral || m_nLiteralLeft == 0)
        return 0;
    // Only whole lines within the literal: the line that ends it is NextLine's.
    ktLineFilterOf every([](std::string_view) { return ktLineFilter::Verdict::Take; });
    // Bounded by the literal left, so no line past it is taken; a return of 0 tells the caller to
    // use NextLine.
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::int64_t>(m_nLiteralLeft, static_cast<std::int64_t>(maxBytes)));
    const std::size_t taken = m_Socket.TakeWholeLines(text, room, every);
    m_nLiteralLeft -= static_cast<std::int64_t>(taken);
    return taken;
}

bool ImapDialogue::EndOfAnswer()
{
    // Outside a literal nothing is read and true is returned.
    bool inStep = true;
    if (m_Step == Step::InLiteral) {
        std::string rest;
        // The rest of the answer line comes from skipping the unread literal bytes, from the text
        // NextLine split off, or from the next line when the literal ended at a line end.
        if (m_nLiteralLeft > 0)
            rest = SkipBytes(m_nLiteralLeft); // the text of a message whose reading failed
        else if (!m_AfterLiteral.empty())
            rest = std::move(m_AfterLiteral);
        else
            PassOverLine(m_Socket, rest);
        m_nLiteralLeft = 0;
        m_AfterLiteral.clear();
        m_Step = Step::AfterLiteral;
        // Nested literals in the rest are skipped whether or not it looks right.
        inStep = IsRestOfFetch(rest);
        SkipLiterals(std::move(rest));
    }
    m_Step = Step::Commands;
    return inStep;
}

void ImapDialogue::FinishFetch()
{
    EndOfAnswer();
    std::string completion;
    // A completion already kept is discarded; one still open is abandoned, so it is dropped on
    // arrival.
    if (!TakeEarlyCompletion(m_FetchTag, completion) && m_Open.contains(m_FetchTag))
        m_Abandoned.insert(m_FetchTag);
}

bool ImapDialogue::CheckCompletion(const cPOP_Message& /*entry*/)
{
    // Needs a tag pushed by NextLine at the end of a literal read in step.
    const std::string tag = m_Unconfirmed.front();
    std::string completion;
    if (!TakeEarlyCompletion(tag, completion)) {
        if (!m_ReadAhead.empty())
            return false; // the next answer has begun: the completion follows it
        try {
            if (!ReadUpToCompletion(tag, completion))
                return false;
        } catch (const ktException&) {
            // The message failed; a completion coming later is dropped.
            m_Unconfirmed.pop_front();
            if (m_Open.contains(tag))
                m_Abandoned.insert(tag);
            throw;
        }
    }
    m_Unconfirmed.pop_front();
    if (!IsOk(ToUpperAscii(completion)))
        Fail("FETCH RFC822", completion);
    return true;
}

bool ImapDialogue::ReadUpToCompletion(const std::string& tag, std::string& completion)
{
    const std::string tagged = tag + " ";
    for (;;) {
        std::string line = ReadReply();
        if (line.starts_with(tagged)) {
            m_Open.erase(tag);
            completion = std::move(line);
            return true;
        }
        if (KeepEarlyCompletion(line))
            continue;
        // The start of the next awaited body answer is held for that mail's StartRetrieval, and
        // this completion is sought later.
        if (const int next = NextBodyAnswer(); next != 0 && IsFetchOf(line, next) && LiteralAtEnd(line)) {
            m_ReadAhead = std::move(line); // the answer to the next body fetch
            return false;
        }
        NoteOutOfTurn(line);
        SkipLiterals(std::move(line));
    }
}

void ImapDialogue::NoteOutOfTurn(std::string_view line)
{
    if (!LiteralAtEnd(line))
        return;
    // A marked fetch whose OK completion comes without a literal asks for the mail again.
    for (const Sent& sent : m_InFlight)
        if (sent.bodyOf != 0 && IsFetchOf(line, sent.bodyOf))
            m_PassedOver.insert(sent.bodyOf);
}

int ImapDialogue::NextBodyAnswer() const
{
    // Walks from the oldest command: a non-body command stops the walk with 0, and fetches already
    // completed are passed over.
    for (const Sent& sent : m_InFlight) {
        if (sent.bodyOf == 0)
            return 0;
        if (!m_Completed.contains(sent.tag))
            return sent.bodyOf;
    }
    return 0;
}

void ImapDialogue::SendDeletion(const cPOP_Message& entry)
{
    m_DeletionsUnsent.push_back(entry.m_nNumber);
}

void ImapDialogue::Delete(const cPOP_Message& /*entry*/)
{
    // The first Delete of a batch sends one STORE, and each call counts one down. Example: with 4,
    // 5 and 6 queued, the first call sends "STORE 4:6 ..." and leaves 2, and the next two reach 0.
    if (m_nDeletionsAnswered == 0) {
        assert(!m_DeletionsUnsent.empty() && "every deletion read was sent");
        const std::string set = ImapSequenceSet(m_DeletionsUnsent);
        m_nDeletionsAnswered = m_DeletionsUnsent.size();
        m_DeletionsUnsent.clear();
        const std::string completion = Command("STORE " + set + " +FLAGS (\\Seen \\Deleted)");
        if (!IsOk(completion))
            Fail("STORE +FLAGS", completion);
        m_bMarkedDeleted = true;
    }
    --m_nDeletionsAnswered;
}

bool ImapDialogue::End()
{
    bool expunged = false;
    // EXPUNGE is sent only after an accepted STORE, and the result tells whether it ran.
    if (m_bMarkedDeleted) {
        const std::string completion = Command("EXPUNGE");
        if (!IsOk(completion))
            Fail("EXPUNGE", completion);
        expunged = true;
    }
    // LOGOUT is not matched to its tag: one line is read and the session ends.
    Send("LOGOUT");
    m_Unsent.Flush(m_Socket);
    try {
        m_Socket.ReadLine();
    } catch (const ktException&) {
        // the server may close without answering
    }
    return expunged;
}
