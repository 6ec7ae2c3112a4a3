#pragma once
// A private Dovecot instance: the real POP3 and IMAP server of the peer tests.
//
// Everything lives in one temporary folder: the configuration (started with
// `dovecot -c FILE`, never the system's /etc/dovecot), a passwd-file with plain
// passwords, a test CA and its server certificate (made with the openssl
// command), Maildir mailboxes, the runtime sockets and pid file, the log. It
// listens on 127.0.0.1 only, on free ports picked at start: POP3 and IMAP
// (STARTTLS offered, plain-text login allowed) and POP3S and IMAPS (TLS from the
// first byte). Instances share nothing, so parallel test processes may each run
// several.
//
// How a test uses it:
//
//     DovecotPeer dovecot;                          // CA + certificate for localhost and 127.0.0.1
//     dovecot.AddUser("alice", "secret");           // before or after Start()
//     dovecot.PutMessage("alice", "Subject: x\r\n\r\nbody\r\n");   // exact bytes into INBOX
//     dovecot.Start();                              // throws std::runtime_error with the log text
//     setenv("SSL_CERT_FILE", dovecot.CaFile().c_str(), 1);        // make clients trust the test CA
//     ... connect to 127.0.0.1:dovecot.Pop3Port() (ImapPort, Pop3sPort, ImapsPort) ...
//     auto left = dovecot.Messages("alice");        // what INBOX still holds, e.g. after DELE + QUIT
//     ... on failure: ADD_FAILURE() << dovecot.LogText();
//
// `DovecotPeer dovecot({.certificateHost = "mail.example.test"})` issues the
// server certificate for that name alone, for tests that expect a client to
// refuse it when connecting as "localhost". The destructor stops the instance
// (also when a test failed or threw) and removes the folder. Stopping takes
// about a second (Dovecot's master waits that long for its log process), so a
// suite with many cases may share one instance (SetUpTestSuite).
//
// Run as root, Dovecot's mail processes use the "mail" account, its login and
// internal processes the "dovenull" and "dovecot" accounts of the Debian
// packages; run as another user, everything runs as that user.
//
// User and mailbox names become paths: they are checked against a short list of
// safe characters; nothing else here takes outside input.

#include "tests/support/TempDir.h"

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct DovecotOptions {
    // Host name or IP address the server certificate is issued for. Empty: both
    // "localhost" and 127.0.0.1.
    std::string certificateHost;
    // Not 0: also a submission server (SMTP with STARTTLS and AUTH PLAIN for
    // the users) that relays what it takes to 127.0.0.1 on this port.
    std::uint16_t submissionRelayPort = 0;
};

// One message file of a mailbox.
struct StoredMessage {
    std::string bytes;
    // Maildir flag letters: S seen, R answered, F flagged, T deleted (flagged
    // for removal but not yet expunged), D draft. Empty for mail nobody has seen.
    std::string flags;
};

class DovecotPeer {
public:
    explicit DovecotPeer(const DovecotOptions& options = {});
    ~DovecotPeer();
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    // Adds a mail user with an empty INBOX, or changes the password of an
    // existing one. Names: letters, digits and ". _ - @ +", not starting with a
    // dot. The password may hold any bytes.
    void AddUser(const std::string& name, const std::string& password);
    // Delivers `bytes` unchanged as a new message into the INBOX of `user`.
    void PutMessage(const std::string& user, const std::string& bytes);
    // Deletes the INBOX of `user` and makes it anew, empty, as a migration or
    // repair does: its UIDs start again at 1 under a new UIDVALIDITY (Dovecot's
    // record of the UIDVALIDITY values it handed out stays). Meant for when no
    // session is open.
    void RebuildInbox(const std::string& user);
    // The messages a mailbox holds, in the order they were put (file-name
    // order). "INBOX" or a folder name such as "Sent"; a folder that does not
    // exist holds nothing. Meant for when no session is open: a session may
    // move files while they are read.
    std::vector<StoredMessage> Messages(const std::string& user, const std::string& mailbox = "INBOX") const;

    // Starts the server and returns when all four ports accept connections.
    // Throws std::runtime_error with Dovecot's output and log on failure.
    void Start();
    // Stops the server and waits until it has gone. Nothing happens when it is
    // not running.
    void Stop();
    bool Running() const { return running_; }

    // The ports of the running server (0 before the first Start()).
    std::uint16_t Pop3Port() const { return ports_.pop3; }
    std::uint16_t ImapPort() const { return ports_.imap; }
    std::uint16_t Pop3sPort() const { return ports_.pop3s; }
    std::uint16_t ImapsPort() const { return ports_.imaps; }
    // The submission port (with DovecotOptions::submissionRelayPort only).
    std::uint16_t SubmissionPort() const { return ports_.submission; }

    // PEM file of the test CA that issued the server certificate.
    std::string CaFile() const;
    // PEM files of the server certificate and its key, for other test servers
    // that should present the same certificate.
    std::string CertificateFile() const;
    std::string KeyFile() const;
    std::string LogFile() const;
    // The whole log so far (empty before the first start).
    std::string LogText() const;
    const std::filesystem::path& Folder() const { return folder_.Path(); }

private:
    struct Account {
        std::string name;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    struct Ports {
        std::uint16_t pop3 = 0;
        std::uint16_t imap = 0;
        std::uint16_t pop3s = 0;
        std::uint16_t imaps = 0;
        std::uint16_t submission = 0;
    };

    void MakeCertificates(const std::string& host);
    void WriteConfig() const;
    void WriteUsers() const;
    std::filesystem::path Maildir(const std::string& user) const;
    void OwnByMail(const std::filesystem::path& path) const;
    bool WaitForPorts() const;
    pid_t MasterPid() const;

    std::uint16_t submissionRelayPort_ = 0;
    TempDir folder_; // declared first: removed only after the server stopped
    Account mail_;
    Account internal_;
    Account login_;
    Ports ports_;
    std::map<std::string, std::string> users_;
    unsigned messageCounter_ = 0;
    bool running_ = false;
};
