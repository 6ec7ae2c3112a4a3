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
// Failures are values, never exceptions: a connection that could not be made
// is not open and Error() says what failed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ldap;

namespace platform {

inline constexpr int kDefaultDirectoryTimeoutSeconds = 30;

enum class DirectorySearchResult {
    Found,      // at least one object matched
    NotFound,   // the search completed and nothing matched
    Unavailable // the search could not be run or failed; Error() says why
};

// One bound connection to the configured directory server. Move-only; the
// destructor unbinds. Use from one thread at a time.
class DirectoryConnection {
public:
    // Connects to the configured server and binds. Check IsOpen().
    static DirectoryConnection Open();

    DirectoryConnection(DirectoryConnection&&) noexcept;
    DirectoryConnection& operator=(DirectoryConnection&&) noexcept;
    ~DirectoryConnection();

    bool IsOpen() const { return ld_ != nullptr; }
    // What the last failed step was, with the server's reason; empty when none failed.
    const std::string& Error() const { return error_; }

    // The first value of one attribute of the root DSE, or nothing when it
    // cannot be read or the attribute is missing.
    std::optional<std::string> ReadRootAttribute(const std::string& attribute);

    // Searches the whole subtree below `base` for any object matching the
    // filter (RFC 4515 string form); asks for no attributes and at most one entry.
    DirectorySearchResult SearchSubtree(const std::string& base, const std::string& filter);

private:
    struct Unbinder {
        void operator()(ldap* ld) const;
    };

    DirectoryConnection() = default;
    void Fail(const std::string& step, int code);

    std::unique_ptr<ldap, Unbinder> ld_;
    std::string error_;
};

// The value escaped for an LDAP filter (RFC 4515): "*", "(", ")", "\" and NUL
// become "\2a", "\28", "\29", "\5c" and "\00"; every other byte stays.
std::string EscapeFilterValue(std::string_view value);

} // namespace platform
