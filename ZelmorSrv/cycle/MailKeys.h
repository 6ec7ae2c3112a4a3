#pragma once
// The keys that name a fetched mail across connections and cycles:
//
// - UID key (downloaded-UID records, CycleRecords.h): the account's prefix
//   "server!user!" and the server's UID part (POP3: the UIDL line from its
//   first blank on, CR LF included; IMAP: the UID). A part longer than
//   kMaxUidPartBytes is kept as kUidDigestMark and its SHA-256 instead, so a
//   server's UIDs cannot make the listing and the records grow past a few
//   bytes a mail. Usual UIDs (RFC 1939 allows 70 characters) keep the form
//   stored before, so the records already on disk keep matching.
// - text key: kTextDigestMark and the SHA-256 of the mail's whole text as
//   the intake stored it, before any rewrite, its header less the fields
//   that servers rewrite (kStateFields) (Digests). It names the mail of a
//   server that gives no UIDs (a UID key: the account's prefix and the text
//   key) and, in the sent records, a mail without a usable Message-ID
//   (SentKey). A server sends a mail again with the same text, so the mail
//   is known when it is fetched again, and only a true copy of it is: two
//   mails that share their header block but not their body are two mails.
// - header key: kHeaderDigestMark and the SHA-256 of the header block alone,
//   the key that records written before the text key name such mails by.
//   No new record is written with it; the downloaded-UID test (MessageIntake)
//   and the sent-record test (EarlierSentKey) still accept it, so that a mail
//   recorded before is not fetched or delivered again. Of the mails of one
//   header block in a mailbox without UIDs, such a record names the first
//   alone (the release that wrote it took the later ones for copies and
//   delivered none of them, MessageIntake::KnownKey). The records leave the
//   files with the mails they name (the sent records by age, the UID records
//   once the mail is gone from the server).
//
// No mark can begin the UID part of a server's UID: a POP3 part begins
// with its blank, an IMAP UID holds no blank, and a UID stamp record begins
// with DownloadedUidList::kStampMark.
//
// Hostile input: the UIDs and the text come from the mail server; a UID of
// any length costs one digest, a text one pass over its lines, and only mail
// without UIDs or without a usable Message-ID is read for it.

#include <cstddef>
#include <string>
#include <string_view>

class cMessage;

namespace MailKeys {

// The longest UID part kept as it is (the longest usual UID with room to
// spare for servers that pass RFC 1939's 70 characters).
constexpr std::size_t kMaxUidPartBytes = 512;
// What follows the account's prefix in the key of a mail with an over-long UID.
constexpr std::string_view kUidDigestMark = "UID-SHA256 ";
// What a text key begins with.
constexpr std::string_view kTextDigestMark = "TEXT-SHA256 ";
// What a header key (records written before the text key) begins with.
constexpr std::string_view kHeaderDigestMark = "HEADER-SHA256 ";
// Message-IDs shorter than this, and kNoMessageId, name no mail.
constexpr std::size_t kShortestMessageId = 6;
constexpr std::string_view kNoMessageId = "NO_INFO";
// Header fields that mailbox servers write into a mail as its state changes
// (read, answered, its UID): they are left out of the digests.
constexpr std::string_view kStateFields[] = {"STATUS", "X-STATUS", "X-UIDL"};

// The start of the UID keys of the mailbox of `user` at `server`:
// "server!user!".
std::string AccountPrefix(std::string_view server, std::string_view user);

// The UID key of the mail whose UID part is `uidPart` in the mailbox whose
// keys begin with `prefix`.
std::string UidKey(std::string_view prefix, std::string_view uidPart);

// The SHA-256 (hex) digests of `message`'s complete file, read in one pass:
// `text` of all its lines, `header` of those before the first empty line;
// each line with CR LF, without the fields of kStateFields. Throws
// ktException when the file cannot be read.
struct Digests {
    std::string text;
    std::string header;
};
Digests DigestsOf(cMessage& message);
std::string TextKey(std::string_view digest);
std::string HeaderKey(std::string_view digest);

// True when `messageId` names a mail in the sent records.
bool IsUsableMessageId(std::string_view messageId);
// True when the Message-ID `id` of `message` is one that many mails share
// (a scanner's, a mailer's, one of the senders `idSenders`, a list as the
// setting MessageIdSenders holds it): the intake replaces it by the file name.
bool MessageIdReplaced(const cMessage& message, std::string_view id, std::string_view idSenders);
// Gives `message` the digests of its text in its DeliveryState when its
// Message-ID, cleaned, names no mail (not usable, or replaced); the intake
// and the import of a left-over file key a mail alike with it, before any
// rewrite. Returns the digests (empty when none were needed). Throws
// ktException when the file cannot be read.
Digests KeyWithoutMessageId(cMessage& message, std::string_view idSenders);
// Gives `message` the digests `digests` in its DeliveryState: the key of a
// mail without a usable Message-ID.
void KeyByDigests(cMessage& message, const Digests& digests);
// Leaves `message` keyed by its text alone: no record written before the
// text key names it (the later of two mails that share a header block).
void KeyByTextAlone(cMessage& message);
// The key of `message` in the sent records: its text key when the intake
// gave it one (a mail without a usable Message-ID, DeliveryState), its
// header key when it was queued with that alone (before the text key), else
// its Message-ID when usable, else "" (no record is made or looked up).
std::string SentKey(const cMessage& message);
// The key that a record written before the text key names `message` by: the
// header key of a mail with a text key; else "".
std::string EarlierSentKey(const cMessage& message);

} // namespace MailKeys
