#pragma once
// Searches in the directory over LDAP.
//
// The server and the way to bind come from the OpenLDAP client configuration,
// exactly as libldap reads it (ldap.conf, ldaprc, LDAPCONF, LDAPRC, LDAPURI,
// LDAPSASL_MECH, ...): with a SASL mechanism configured the connection binds
// with it, taking realm and identities from the same configuration and never
// prompting; otherwise it binds anonymously. Without time-outs in that
// configuration, connecting and every request wait at most
// kDefaultDirectoryTimeoutSeconds, so an unresponsive server cannot hold the
// calling thread.
//
// Hostile input: the directory's answers (only counted, or one attribute value
// copied out) and any outside text put into a filter, which must pass through
// EscapeFilterValue first so it can only ever be compared as a value.
//
// A server that closed the connection never ends the process: SIGPIPE is held
// back on the calling thread during each call.
//
// Failures are values, never exceptions: each call answers its result or a
// DirectoryStatus that says what failed, with the server's reason.

#include "platform/Status.h"

#include <memory>
#include <string>
#include <string_view>

struct ldap;

namespace platform {

inline constexpr int kDefaultDirectoryTimeoutSeconds = 30;

enum class DirectorySearchResult {
    Found,   // at least one object matched
    NotFound // the search completed and nothing matched
};

// What kept a directory call from succeeding.
enum class DirectoryFailure {
    None,
    Setup,       // the connection could not be set up from the client configuration
    Unreachable, // the server could not be reached, did not answer in time or is busy
    Bind,        // the server refused the bind
    Search,      // the server refused or failed a read or search
    NoAttribute, // the root entry has no value of the attribute asked for
    NotOpen,     // the connection is not open (it was moved away)
};
// A server that could not be reached or was busy may answer later.
inline bool IsTemporary(DirectoryFailure failure)
{
    return failure == DirectoryFailure::Unreachable;
}
using DirectoryStatus = Status<DirectoryFailure>;

// One bound connection to the configured directory server. Move-only; the
// destructor unbinds. Use from one thread at a time.
class DirectoryConnection {
public:
    // Connects to the configured server and binds.
    static Result<DirectoryConnection, DirectoryFailure> Open();

    DirectoryConnection(DirectoryConnection&&) noexcept;
    DirectoryConnection& operator=(DirectoryConnection&&) noexcept;
    ~DirectoryConnection();

    // The first value of one attribute of the root DSE; a failure when it
    // cannot be read or the attribute is missing.
    Result<std::string, DirectoryFailure> ReadRootAttribute(const std::string& attribute);

    // Searches the whole subtree below `base` for any object matching the
    // filter (RFC 4515 string form); asks for no attributes and at most one entry.
    Result<DirectorySearchResult, DirectoryFailure> SearchSubtree(const std::string& base, const std::string& filter);

private:
    struct Unbinder {
        void operator()(ldap* ld) const;
    };

    explicit DirectoryConnection(ldap* ld) : ld_(ld) {}
    // The failure of `step` with the LDAP result `code`: Unreachable for the
    // codes of a server that cannot be reached, else `failure`.
    DirectoryStatus Failure(DirectoryFailure failure, const std::string& step, int code) const;

    std::unique_ptr<ldap, Unbinder> ld_;
};

// The value escaped for an LDAP filter (RFC 4515): "*", "(", ")", "\" and NUL
// become "\2a", "\28", "\29", "\5c" and "\00"; every other byte stays.
std::string EscapeFilterValue(std::string_view value);

} // namespace platform
