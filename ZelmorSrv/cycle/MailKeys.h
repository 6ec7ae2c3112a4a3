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
// - header key: kHeaderDigestMark and the SHA-256 of the mail's header block
//   as the intake stored it, before any rewrite (HeaderDigest). It names the
//   mail of a server that gives no UIDs (a UID key: the account's prefix and
//   the header key) and, in the sent records, a mail without a usable
//   Message-ID (SentKey). A server that numbers its mails without UIDs sends
//   a mail again with the same header block, so the mail is known when it
//   is fetched again; two mails with the same header block count as one.
//
// Neither mark can begin the UID part of a server's UID: a POP3 part begins
// with its blank, an IMAP UID holds no blank, and a UID stamp record begins
// with DownloadedUidList::kStampMark.
//
// Hostile input: the UIDs and the header come from the mail server; a UID of
// any length costs one digest, a header block one pass over its lines.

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
// What a header key begins with.
constexpr std::string_view kHeaderDigestMark = "HEADER-SHA256 ";
// Message-IDs shorter than this, and kNoMessageId, name no mail.
constexpr std::size_t kShortestMessageId = 6;
constexpr std::string_view kNoMessageId = "NO_INFO";
// Header fields that mailbox servers write into a mail as its state changes
// (read, answered, its UID): they are left out of the header digest.
constexpr std::string_view kStateFields[] = {"STATUS", "X-STATUS", "X-UIDL"};

// The UID key of the mail whose UID part is `uidPart` in the mailbox whose
// keys begin with `prefix`.
std::string UidKey(std::string_view prefix, std::string_view uidPart);

// The SHA-256 (hex) of the header block of `message`'s complete file: its
// lines before the first empty line, each with CR LF, without the fields of
// kStateFields. Throws ktException when the file cannot be read.
std::string HeaderDigest(cMessage& message);
// The header key of a header digest.
std::string HeaderKey(std::string_view digest);

// True when `messageId` names a mail in the sent records.
bool IsUsableMessageId(std::string_view messageId);
// The key of `message` in the sent records: its header key when the intake
// gave it one (a mail without a usable Message-ID, DeliveryState), else its
// Message-ID when usable, else "" (no record is made or looked up).
std::string SentKey(const cMessage& message);

} // namespace MailKeys
