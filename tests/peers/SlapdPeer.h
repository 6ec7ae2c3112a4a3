#pragma once
// A slapd of the test's own: configured and filled in a temporary folder,
// listening on a loopback port and on a Unix socket in that folder. Never the
// system's directory server.

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <string>
#include <sys/types.h>

struct SlapdSetup {
    std::string suffix;  // naming context of the one database, e.g. "dc=example,dc=test"
    std::string schema;  // extra schema in slapd.conf syntax (after core.schema)
    std::string rootDse; // LDIF of attributes added to the root DSE; may be empty
    std::string data;    // LDIF loaded into the database before the start
    std::string access;  // "access to ..." lines; empty keeps slapd's read-for-all
};

class SlapdPeer {
public:
    explicit SlapdPeer(SlapdSetup setup);
    ~SlapdPeer();
    SlapdPeer(const SlapdPeer&) = delete;
    SlapdPeer& operator=(const SlapdPeer&) = delete;

    // Writes the configuration, loads the data (first start only) and starts
    // slapd; returns once it accepts connections. Empty on success, else what failed.
    std::string Start();
    // Stops the server; Start brings it back on the same port and socket.
    void Stop();

    std::string Uri() const;       // ldap://127.0.0.1:PORT/
    std::string SocketUri() const; // ldapi:// URI of the Unix socket
    const TempDir& Folder() const { return folder_; }

private:
    std::string Prepare();

    SlapdSetup setup_;
    TempDir folder_;
    int port_ = 0;
    bool prepared_ = false;
    ChildProcess slapd_;
};

// Schema of a small mail directory: the proxy addresses and the mailbox
// marker of directory objects (auxiliary class "mailRecipient") and the root
// DSE's defaultNamingContext. Made-up OIDs under the documentation arc.
std::string MailDirectorySchema();
