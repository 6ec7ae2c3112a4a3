/*
 * Opens one LDAP handle from the client configuration, binds it with the configured SASL mechanism
 * or anonymously, and runs base reads of the root entry and one-entry subtree searches on it.
 * Open, both searches and the unbind in Unbinder run under a SigpipeGuard, so a closed connection
 * comes back as an LDAP result code rather than a signal. Result messages and value arrays are
 * held by unique_ptr with libldap's free functions, so every return path releases them. Failure
 * turns LDAP result codes into a DirectoryStatus, folding the codes of an unreachable server into
 * Unreachable and appending the handle's diagnostic text.
 */
#include "platform/directory/Directory.h"

#include <ldap.h>
#include <sasl/sasl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>

namespace platform {

namespace {

// A text option of the handle (a copy libldap allocated), or "" when unset.
std::string TextOption(LDAP* ld, int option)
{
    char* value = nullptr;
    if (ldap_get_option(ld, option, &value) != LDAP_OPT_SUCCESS || value == nullptr)
        return {};
    // For text options ldap_get_option hands out a newly allocated string, so it is copied into a
    // std::string and released with ldap_memfree; the caller never holds libldap memory.
    std::string text = value;
    ldap_memfree(value);
    return text;
}

// Gives the handle our time-out where the configuration set none.
void EnsureTimeout(LDAP* ld, int option)
{
    timeval* configured = nullptr;
    // A non-null timeval means the configuration, or an earlier set, already chose a limit, so the
    // handed-out copy is freed and that limit is kept.
    if (ldap_get_option(ld, option, &configured) == LDAP_OPT_SUCCESS && configured != nullptr) {
        ldap_memfree(configured);
        return;
    }
    // Only whole seconds are set: with the default of 30, both connecting and each request give up
    // after 30 s.
    timeval limit{kDefaultDirectoryTimeoutSeconds, 0};
    ldap_set_option(ld, option, &limit);
}

// What a SASL mechanism may ask for, taken from the client configuration.
struct SaslDefaults {
    std::string realm;
    std::string authcid;
    std::string authzid;
};

// Answers the mechanism's questions from the configuration without prompting;
// what is not configured gets the mechanism's own default, else nothing.
int AnswerSasl(LDAP*, unsigned, void* defaults, void* questions)
{
    const auto& configured = *static_cast<const SaslDefaults*>(defaults);
    // The question array ends with an entry whose id is SASL_CB_LIST_END, and every entry before
    // it gets an answer, because with a quiet bind nothing may prompt.
    for (auto* q = static_cast<sasl_interact_t*>(questions); q->id != SASL_CB_LIST_END; ++q) {
        const std::string* own = nullptr;
        switch (q->id) {
        case SASL_CB_GETREALM:
            own = &configured.realm;
            break;
        case SASL_CB_AUTHNAME:
            own = &configured.authcid;
            break;
        case SASL_CB_USER:
            own = &configured.authzid;
            break;
        default:
            break;
        }
        // Example: with no realm configured, a SASL_CB_GETREALM question takes defresult; any
        // other id also takes defresult, and when that is null too it is answered with the empty
        // string of length 0.
        const char* answer = (own != nullptr && !own->empty()) ? own->c_str() : q->defresult;
        if (answer == nullptr)
            answer = "";
        // The answer points into the SaslDefaults or into the mechanism's own default, so it is
        // valid only while that SaslDefaults lives; Open keeps it on its stack for the whole
        // synchronous bind.
        q->result = answer;
        q->len = static_cast<unsigned>(std::strlen(answer));
    }
    return LDAP_SUCCESS;
}

// libldap writes to its socket without MSG_NOSIGNAL, so a server that has
// closed the connection would raise SIGPIPE, whose default ends the process.
// While a guard lives, SIGPIPE is blocked on this thread; one raised meanwhile
// is taken away (unless it was pending before) before the mask comes back,
// and the call sees the failed write as a lost server.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        // This is recorded before blocking: a SIGPIPE that was already pending is not this guard's
        // to take and must still be there afterwards.
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        // previous_ keeps the caller's mask so the destructor restores it exactly, even when
        // SIGPIPE was already blocked before.
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
    }
    ~SigpipeGuard()
    {
        if (!blocked_)
            return;
        sigset_t pending;
        // sigtimedwait with a zero time-out takes the pending SIGPIPE without waiting and is
        // retried only when another signal interrupts it; without it, restoring the mask would
        // deliver the signal and end the process.
        if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        // The mask comes back last, only after any SIGPIPE raised meanwhile has been taken away.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool wasPending_ = false;
    bool blocked_ = false;
};

// These deleters let a search result and a value array be freed on every return path.
struct MessageFree {
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;

struct ValuesFree {
    void operator()(berval** values) const { ldap_value_free_len(values); }
};
using ValuesPtr = std::unique_ptr<berval*, ValuesFree>;

} // namespace

void DirectoryConnection::Unbinder::operator()(ldap* ld) const
{
    // Unbinding may write to a server that has already closed the connection.
    const SigpipeGuard guard;
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

DirectoryConnection::DirectoryConnection(DirectoryConnection&&) noexcept = default;
DirectoryConnection& DirectoryConnection::operator=(DirectoryConnection&&) noexcept = default;
DirectoryConnection::~DirectoryConnection() = default;

Result<DirectoryConnection, DirectoryFailure> DirectoryConnection::Open()
{
    const SigpipeGuard guard;
    LDAP* raw = nullptr;
    // No URI: the configured servers (or libldap's own default) are used.
    const int initialized = ldap_initialize(&raw, nullptr);
    // The handle is wrapped at once so every failure return below unbinds it; a null handle leaves
    // the unique_ptr empty.
    DirectoryConnection connection(raw);
    if (initialized != LDAP_SUCCESS || raw == nullptr)
        return DirectoryStatus{DirectoryFailure::Setup,
                               std::string("Cannot set up the directory connection: ") + ldap_err2string(initialized)};

    // ldap_initialize only prepares the handle, so these options are in place before the first
    // exchange, which is the bind below.
    const int version = LDAP_VERSION3;
    ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
    EnsureTimeout(raw, LDAP_OPT_NETWORK_TIMEOUT);
    EnsureTimeout(raw, LDAP_OPT_TIMEOUT);

    int bound = LDAP_SUCCESS;
    // An empty mechanism from TextOption selects the anonymous simple bind.
    const std::string mechanism = TextOption(raw, LDAP_OPT_X_SASL_MECH);
    if (!mechanism.empty()) {
        SaslDefaults defaults{TextOption(raw, LDAP_OPT_X_SASL_REALM), TextOption(raw, LDAP_OPT_X_SASL_AUTHCID),
                              TextOption(raw, LDAP_OPT_X_SASL_AUTHZID)};
        // This uses a null DN and no controls; with LDAP_SASL_QUIET, libldap passes every question
        // to AnswerSasl instead of prompting.
        bound = ldap_sasl_interactive_bind_s(raw, nullptr, mechanism.c_str(), nullptr, nullptr, LDAP_SASL_QUIET,
                                             AnswerSasl, &defaults);
    } else {
        // A simple bind with no DN and an empty password is the anonymous bind.
        berval noPassword{0, nullptr};
        bound = ldap_sasl_bind_s(raw, nullptr, LDAP_SASL_SIMPLE, &noPassword, nullptr, nullptr, nullptr);
    }
    // Failure reads the diagnostic message of this same handle, so the server's reason is in the
    // text; the handle is unbound when `connection` goes out of scope.
    if (bound != LDAP_SUCCESS)
        return connection.Failure(DirectoryFailure::Bind,
                                  mechanism.empty() ? "Anonymous bind to the directory failed"
                                                    : "SASL bind (" + mechanism + ") to the directory failed",
                                  bound);
    return connection;
}

DirectoryStatus DirectoryConnection::Failure(DirectoryFailure failure, const std::string& step, int code) const
{
    // Example: a search ending in LDAP_TIMEOUT is reported as Unreachable although the caller
    // passed Search, so IsTemporary marks it for a retry; any code not listed keeps the failure
    // passed in.
    switch (code) {
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT:
    case LDAP_BUSY:
    case LDAP_UNAVAILABLE:
        failure = DirectoryFailure::Unreachable;
        break;
    default:
        break;
    }
    std::string text = step + ": " + ldap_err2string(code);
    // ld_ is non-null here: Open calls this only after ldap_initialize succeeded, and both
    // searches check ld_ first.
    const std::string diagnostic = TextOption(ld_.get(), LDAP_OPT_DIAGNOSTIC_MESSAGE);
    if (!diagnostic.empty())
        text += " (" + diagnostic + ")";
    return {failure, std::move(text)};
}

Result<std::string, DirectoryFailure> DirectoryConnection::ReadRootAttribute(const std::string& attribute)
{
    if (!ld_)
        return DirectoryStatus{DirectoryFailure::NotOpen, "The directory connection is not open"};
    const SigpipeGuard guard;
    // libldap wants a null-terminated char* array; asking for just this attribute limits the
    // answer to its one value list.
    char* attributes[] = {const_cast<char*>(attribute.c_str()), nullptr};
    LDAPMessage* raw = nullptr;
    // An empty base DN with base scope reads the root DSE; a size limit of 0 leaves the server's
    // own limit in force.
    const int rc = ldap_search_ext_s(ld_.get(), "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr,
                                     nullptr, 0, &raw);
    // The message is owned before rc is checked, since raw may be set even when rc is not
    // LDAP_SUCCESS.
    MessagePtr result(raw);
    if (rc != LDAP_SUCCESS)
        return Failure(DirectoryFailure::Search, "Reading the root entry of the directory failed", rc);
    LDAPMessage* entry = ldap_first_entry(ld_.get(), result.get());
    ValuesPtr values(entry != nullptr ? ldap_get_values_len(ld_.get(), entry, attribute.c_str()) : nullptr);
    // A missing entry, a missing attribute and an empty value list all end here as NoAttribute.
    if (!values || values.get()[0] == nullptr)
        return DirectoryStatus{DirectoryFailure::NoAttribute, "The root entry of the directory has no " + attribute};
    const berval* first = values.get()[0];
    // bv_len bounds the copy, so a value with NUL bytes or without a terminator is copied exactly.
    return std::string(first->bv_val, first->bv_len);
}

Result<DirectorySearchResult, DirectoryFailure> DirectoryConnection::SearchSubtree(const std::string& base,
                                                                                   const std::string& filter)
{
    if (!ld_)
        return DirectoryStatus{DirectoryFailure::NotOpen, "The directory connection is not open"};
    const SigpipeGuard guard;
    // LDAP_NO_ATTRS asks the server for no attribute values, so a returned entry carries only its
    // DN.
    char noAttributes[] = LDAP_NO_ATTRS;
    char* attributes[] = {noAttributes, nullptr};
    LDAPMessage* raw = nullptr;
    // The 1 is the size limit: the server stops after one entry.
    const int rc = ldap_search_ext_s(ld_.get(), base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attributes, 0,
                                     nullptr, nullptr, nullptr, 1, &raw);
    MessagePtr result(raw);
    // One entry is enough: a size limit reached after it still counts as found.
    if (result && ldap_count_entries(ld_.get(), result.get()) > 0)
        return DirectorySearchResult::Found;
    // This is reached only when no entry came back, so success here means the search finished
    // without a match.
    if (rc == LDAP_SUCCESS)
        return DirectorySearchResult::NotFound;
    return Failure(DirectoryFailure::Search, "Searching the directory failed", rc);
}

std::string EscapeFilterValue(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    // Only the input size is reserved; each escaped byte adds two more characters.
    escaped.reserve(value.size());
    for (const char c : value) {
        // Example: "a*(b" becomes "a\2a\28b"; '*' is 0x2a, so its high nibble 2 and low nibble a
        // index kHex.
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            const auto byte = static_cast<unsigned char>(c);
            escaped += '\\';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0f];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace platform
