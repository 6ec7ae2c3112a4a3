#include "platform/directory/Directory.h"

#include <ldap.h>
#include <sasl/sasl.h>

#include <cstring>
#include <utility>

namespace platform {

namespace {

// A text option of the handle (a copy libldap allocated), or "" when unset.
std::string TextOption(LDAP* ld, int option)
{
    char* value = nullptr;
    if (ldap_get_option(ld, option, &value) != LDAP_OPT_SUCCESS || value == nullptr)
        return {};
    std::string text = value;
    ldap_memfree(value);
    return text;
}

// Gives the handle our time-out where the configuration set none.
void EnsureTimeout(LDAP* ld, int option)
{
    timeval* configured = nullptr;
    if (ldap_get_option(ld, option, &configured) == LDAP_OPT_SUCCESS && configured != nullptr) {
        ldap_memfree(configured);
        return;
    }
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
        const char* answer = (own != nullptr && !own->empty()) ? own->c_str() : q->defresult;
        if (answer == nullptr)
            answer = "";
        q->result = answer;
        q->len = static_cast<unsigned>(std::strlen(answer));
    }
    return LDAP_SUCCESS;
}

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
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

DirectoryConnection::DirectoryConnection(DirectoryConnection&&) noexcept = default;
DirectoryConnection& DirectoryConnection::operator=(DirectoryConnection&&) noexcept = default;
DirectoryConnection::~DirectoryConnection() = default;

DirectoryConnection DirectoryConnection::Open()
{
    DirectoryConnection connection;
    LDAP* raw = nullptr;
    // No URI: the configured servers (or libldap's own default) are used.
    const int initialized = ldap_initialize(&raw, nullptr);
    connection.ld_.reset(raw);
    if (initialized != LDAP_SUCCESS || raw == nullptr) {
        connection.error_ = std::string("Cannot set up the directory connection: ") + ldap_err2string(initialized);
        connection.ld_.reset();
        return connection;
    }

    const int version = LDAP_VERSION3;
    ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
    EnsureTimeout(raw, LDAP_OPT_NETWORK_TIMEOUT);
    EnsureTimeout(raw, LDAP_OPT_TIMEOUT);

    int bound = LDAP_SUCCESS;
    const std::string mechanism = TextOption(raw, LDAP_OPT_X_SASL_MECH);
    if (!mechanism.empty()) {
        SaslDefaults defaults{TextOption(raw, LDAP_OPT_X_SASL_REALM), TextOption(raw, LDAP_OPT_X_SASL_AUTHCID),
                              TextOption(raw, LDAP_OPT_X_SASL_AUTHZID)};
        bound = ldap_sasl_interactive_bind_s(raw, nullptr, mechanism.c_str(), nullptr, nullptr, LDAP_SASL_QUIET,
                                             AnswerSasl, &defaults);
    } else {
        berval noPassword{0, nullptr};
        bound = ldap_sasl_bind_s(raw, nullptr, LDAP_SASL_SIMPLE, &noPassword, nullptr, nullptr, nullptr);
    }
    if (bound != LDAP_SUCCESS) {
        connection.Fail(mechanism.empty() ? "Anonymous bind to the directory failed"
                                          : "SASL bind (" + mechanism + ") to the directory failed",
                        bound);
        connection.ld_.reset();
    }
    return connection;
}

void DirectoryConnection::Fail(const std::string& step, int code)
{
    error_ = step + ": " + ldap_err2string(code);
    if (ld_) {
        const std::string diagnostic = TextOption(ld_.get(), LDAP_OPT_DIAGNOSTIC_MESSAGE);
        if (!diagnostic.empty())
            error_ += " (" + diagnostic + ")";
    }
}

std::optional<std::string> DirectoryConnection::ReadRootAttribute(const std::string& attribute)
{
    if (!ld_) {
        error_ = "The directory connection is not open";
        return std::nullopt;
    }
    char* attributes[] = {const_cast<char*>(attribute.c_str()), nullptr};
    LDAPMessage* raw = nullptr;
    const int rc = ldap_search_ext_s(ld_.get(), "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr,
                                     nullptr, 0, &raw);
    MessagePtr result(raw);
    if (rc != LDAP_SUCCESS) {
        Fail("Reading the root entry of the directory failed", rc);
        return std::nullopt;
    }
    LDAPMessage* entry = ldap_first_entry(ld_.get(), result.get());
    ValuesPtr values(entry != nullptr ? ldap_get_values_len(ld_.get(), entry, attribute.c_str()) : nullptr);
    if (!values || values.get()[0] == nullptr) {
        error_ = "The root entry of the directory has no " + attribute;
        return std::nullopt;
    }
    const berval* first = values.get()[0];
    return std::string(first->bv_val, first->bv_len);
}

DirectorySearchResult DirectoryConnection::SearchSubtree(const std::string& base, const std::string& filter)
{
    if (!ld_) {
        error_ = "The directory connection is not open";
        return DirectorySearchResult::Unavailable;
    }
    char noAttributes[] = LDAP_NO_ATTRS;
    char* attributes[] = {noAttributes, nullptr};
    LDAPMessage* raw = nullptr;
    const int rc = ldap_search_ext_s(ld_.get(), base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attributes, 0,
                                     nullptr, nullptr, nullptr, 1, &raw);
    MessagePtr result(raw);
    // One entry is enough: a size limit reached after it still counts as found.
    if (result && ldap_count_entries(ld_.get(), result.get()) > 0)
        return DirectorySearchResult::Found;
    if (rc == LDAP_SUCCESS)
        return DirectorySearchResult::NotFound;
    Fail("Searching the directory failed", rc);
    return DirectorySearchResult::Unavailable;
}

std::string EscapeFilterValue(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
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
