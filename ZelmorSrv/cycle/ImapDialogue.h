#pragma once
// The IMAP dialogue of a mailbox connection: LOGIN, SELECT INBOX, the listing
// (SEARCH UNDELETED, or every message up to the EXISTS count when SEARCH is
// off or refused, then FETCH of UID and RFC822.SIZE per message), the body
// fetch with BODY.PEEK[] (the Seen flag stays as it is), STORE +FLAGS
// (\Seen \Deleted), EXPUNGE and LOGOUT.
//
// Commands carry the tag "<counter>kt", the body fetch "zelmor<counter>kt";
// the counter starts at 1 with LOGIN. An answer ends at the line that carries
// the command's tag; untagged lines that do not answer the command (new mail,
// flag changes, unsolicited FETCH) are passed over, their literals included.
//
// The message text is the literal of the FETCH answer, read by its byte count:
// a line inside a mail that looks like the tagged completion or a closing
// parenthesis cannot end the mail early. EXPUNGE is sent only when this
// connection marked a message deleted.
//
// Hostile input: every line comes from the mail server. Lines are bounded by
// the socket; a literal is read line by line as it arrives, never held whole;
// its byte count is parsed with a range check (kMaxLiteralBytes).

#include "ZelmorSrv/cycle/MailboxDialogue.h"

#include <cstdint>

class ImapDialogue final : public MailboxDialogue {
public:
    // The largest literal accepted (a byte count beyond it is refused).
    static constexpr std::int64_t kMaxLiteralBytes = std::int64_t{1} << 40;
    // The greeting of servers whose SEARCH cannot be used.
    static constexpr std::string_view kNoSearchGreeting = "CUE IMAP4 Server ready";

    ImapDialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user);

    void Login(const std::string& greeting, const std::string& user, const std::string& password) override;
    void List(std::vector<cPOP_Message>& list) override;
    bool UsesUidKeys() const override { return true; }
    void StartRetrieval(const cPOP_Message& entry) override;
    bool NextLine(std::string& line) override;
    void CheckCompletion() override;
    void Delete(const cPOP_Message& entry) override;
    bool End() override;

private:
    enum class Step { Commands, InLiteral, AfterLiteral };

    // Sends `command` with the next tag ("<n>kt " + command + CR LF, or with
    // the "zelmor" prefix) after finishing an interrupted fetch; returns the tag.
    std::string Send(const std::string& command, bool bodyFetch = false);
    // Reads up to the line tagged `tag` and returns it; every untagged line
    // goes to `untagged` (literals skipped).
    std::string ReadCompletion(const std::string& tag, const std::function<void(const std::string&)>& untagged);
    // Reads the rest of an answer line that ends with a literal announcement.
    void SkipLiterals(std::string line);
    // Discards `count` bytes of a literal; returns the text after it on its line.
    std::string SkipBytes(std::int64_t count);
    // Ends the fetch answer after its literal: the rest of the line, then up to
    // the tagged completion.
    void FinishFetch();
    void ListOne(int number, std::vector<cPOP_Message>& list);

    ktAbstractSocket& m_Socket;
    std::string m_Server;
    std::string m_UidPrefix;
    int m_nTag = 1;
    bool m_bNoSearch = false;
    bool m_bMarkedDeleted = false;
    int m_nExists = 0;

    // The body fetch in progress.
    Step m_Step = Step::Commands;
    std::string m_FetchTag;
    std::int64_t m_nLiteralLeft = 0;
    std::string m_AfterLiteral; // the answer line's text after the literal
    std::string m_Completion;   // the tagged completion of the fetch
};

// The IMAP quoted-string form of `text`: backslash and double quote escaped.
std::string ImapQuoted(std::string_view text);
