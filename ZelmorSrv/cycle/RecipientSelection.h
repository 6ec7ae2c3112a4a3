#pragma once
// Which addresses of a queued message are handed to the company server, and
// in which form: the steps R1 to R8 of one delivery attempt (R9, the RCPT TO
// itself, belongs to the delivery's dialogue).
//
//   R1 header recipients: only addresses in one of the accepted `Domains`;
//   R2 a fixed target (rule, X-ZELMOR-TARGETADDRESS, reroute, notification);
//   R3 repeated addresses once;  R4 the sender of a voice message;
//   R5 the postmaster when no recipient is left;
//   R6 recipients this message was already delivered to are dropped;
//   R7 the domain translations;  R8 per recipient: the reroute of unknown
//   recipients, the mailbox check, lower case.
//
// The delivered-message records hold each recipient as it was sent, after
// translation, reroute and lower case; the duplicate checks compare after
// that same normalisation (R6 with translation and lower case, and again
// after R8's reroute), so a translated or rerouted copy is caught too.
//
// Steps R1, R2 and R8 rewrite headers of the message file (the customer
// rules' X-VT-* headers, X-ZELMOR-TARGETADDRESS, X-ZELMOR-REROUTE, the
// reroute subject tag); those rewrites throw ktException when the file
// cannot be rewritten. The customer rules resolve a mail once
// (m_bOriginalToAdded, kept in the queue record): a fixed target keeps its
// resolved address, a mail for its header recipients the recipient list of
// the attempt that resolved it (m_RuleRecipients), so a retry goes where the
// first attempt went. R8 tags and marks a mail as rerouted once only
// (DeliveryState.h), however often it is tried. Log lines go to the sink
// given.
//
// Hostile input: the recipient and sender texts come from received mail;
// only the addresses that ExtractAddresses accepts (no blanks, no line
// breaks) are ever taken from them.

#include "ZelmorSrv/cycle/CycleRecords.h"
#include "ZelmorSrv/cycle/SentIdList.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class Dialog_with_Logfile_and_Trigger;
class Zelmor_Configuration;
class cMessage;

// The company directory's answers about an address (message/AdMailboxCheck.h
// by default; tests give their own).
struct DirectoryLookups {
    std::function<bool(const std::string&)> addressExists;
    std::function<bool(const std::string&)> mailboxExists;
};

class RecipientSelection {
public:
    RecipientSelection(const Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log,
                       const DirectoryLookups& directory)
        : m_Settings(settings), m_Log(log), m_Directory(directory)
    {
    }

    // R1 to R3: the recipient list of the message, repeated addresses once.
    std::vector<std::string> Recipients(cMessage& message) const;
    // R4: the leading digits of the From text, "@" and the domain of
    // `unknown_user_string`.
    std::string VoiceMessageSender(const cMessage& message) const;
    // R5: the postmaster's addresses when the list is empty (logged).
    void AddPostmasterFallback(std::vector<std::string>& recipients) const;
    // R6: drops (logged) the recipients that a record shows as delivered.
    void DropDelivered(std::vector<std::string>& recipients, const cMessage& message, const cSentIdList& sent) const;
    // True when R6 would drop one of the recipients (without its log line).
    bool AnyDelivered(const std::vector<std::string>& recipients, const cMessage& message,
                      const cSentIdList& sent) const;
    // Drops the recipients whose outcome an earlier attempt made final
    // (`done`, as they were sent).
    void DropFinal(std::vector<std::string>& recipients, const std::vector<std::string>& done) const;
    // R7: lower case and the domain translations.
    void TranslateDomains(std::vector<std::string>& recipients) const;

    // R8's directory look-ups for one recipient, made once per attempt:
    // rerouted as unknown (to `target`), skipped for want of a mailbox, or
    // forwarded as it is.
    struct Route {
        enum class Kind { Forward, Reroute, NoMailbox } kind = Kind::Forward;
        std::string target;
    };

    // R8 for one recipient: what to do with it. `route` holds the look-ups,
    // made here when it is empty and the recipient needs them.
    enum class Outcome { Send, Skip, Duplicate, Unforeseeable };
    struct Checked {
        Outcome outcome;
        std::string address; // the address to send, for Send
    };
    Checked Check(const std::string& recipient, std::optional<Route>& route, cMessage& message,
                  const std::vector<std::string>& tried, const cSentIdList& sent) const;
    // What Check would answer, without its log lines and rewrites, so that
    // the commands can be sent before the server's replies have come in:
    // Unforeseeable where Check rewrites the mail before its duplicate check
    // (the first reroute of a mail), since a rewrite reads the header, and so
    // the subject and Message-ID compared, anew.
    Checked Foresee(const std::string& recipient, std::optional<Route>& route, const cMessage& message,
                    const std::vector<std::string>& tried, const cSentIdList& sent) const;

private:
    // Check (`apply` is the message, which gets the log lines and rewrites)
    // and Foresee (`apply` null).
    Checked Examine(const std::string& recipient, std::optional<Route>& route, const cMessage& message, cMessage* apply,
                    const std::vector<std::string>& tried, const cSentIdList& sent) const;
    Route LookUp(const std::string& recipient, const cMessage& message) const;
    // R8 reroutes the message's unknown recipients; R8 checks every recipient's mailbox.
    static bool ReroutesUnknown(const cMessage& message);
    bool ChecksMailboxes() const;
    // Tags and marks a mail rerouted for the unknown `recipient`, and logs it.
    void MarkRerouted(cMessage& message, const std::string& recipient, const std::string& target) const;
    // The first address of the message's sender text, or "".
    static std::string FirstSender(const cMessage& message);
    // The recipient as the records hold it after R7 and R8's lower case.
    std::string Normalised(const std::string& recipient) const;
    // True (logged when `log` is set) when a record shows the message
    // delivered to `recipient`: a record of its key (MailKeys::SentKey), or of
    // the key that records written before named it by (EarlierSentKey).
    bool AlreadyDelivered(const std::string& recipient, const cMessage& message, const cSentIdList& sent,
                          bool log = true) const;
    // Sets the customer rules' headers and returns the resolved recipient text.
    std::string ResolveCustomerRules(cMessage& message, const std::string& recipient) const;

    const Zelmor_Configuration& m_Settings;
    Dialog_with_Logfile_and_Trigger& m_Log;
    const DirectoryLookups& m_Directory;
};
