#pragma once
// The small records that carry mail across connections and cycles:
//
// - cPOP_Message: one entry of a mailbox listing, for one connection;
// - cUID_Downloaded: a mailbox message that was downloaded (its UID key), so
//   that it is not fetched twice while it stays on the server;
// - cMessage_Sent: a message delivered to one recipient, so that a second copy
//   arriving within the hour is dropped;
// - IP_Pair: one entry of the host-name cache.
//
// UID key of a fetched message: the account's Server, "!", its Username, "!"
// and the server's UID part (POP3: the UIDL line from its first blank on, the
// blank and the CR LF included; IMAP: the UID alone). Keys are compared exactly.

#include <cstdint>
#include <string>

struct cPOP_Message {
    std::int32_t m_nNumber = 0;  // POP3 message number or IMAP sequence number
    std::int32_t m_nSize = 0;    // bytes as listed; 0 means the message is never fetched, unless m_bSizeUnknown
    std::string m_Key;           // UID key; empty when the server gave no UID
    bool m_bFetched = false;     // downloaded over this connection, or known and due for deletion
    bool m_bKnown = false;       // a cUID_Downloaded with the same key exists
    bool m_bExpired = false;     // to be deleted on the server now
    bool m_bListed = false;      // seen in the POP3 LIST answer (cross-check)
    bool m_bSizeUnknown = false; // the POP3 LIST line gave no size (m_nSize 0): fetched all the same
};

struct cUID_Downloaded {
    std::string m_Key;
    std::int64_t m_Time = 0; // download time, seconds since 1970-01-01 UTC
    bool m_bDeletedOnServer = false;
};

struct cMessage_Sent {
    std::string m_MessageId;
    std::int64_t m_Time = 0; // delivery time, seconds since 1970-01-01 UTC
    std::string m_Recipient;
    std::string m_Subject;
};

struct IP_Pair {
    std::string m_Name;    // the host name exactly as asked
    std::string m_Address; // the first address found for it
};
