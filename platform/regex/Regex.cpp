// Compiles Perl-syntax patterns with PCRE2's 8-bit functions, which this define must select before
// pcre2.h is included, and replaces every match. Compile builds the compiled code plus a match
// context carrying the step and depth limits. ReplaceAll passes that context to every
// pcre2_substitute call, so each substitution runs under the limits. Output that does not fit the
// first buffer is retried once, at the size PCRE2 reports.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/Regex.h"

#include <pcre2.h>

namespace platform {
namespace {

// The call is negative for an unknown code or a buffer that is too small, and the number is named
// instead.
std::string ErrorText(int code)
{
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0)
        return "regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct CodeDeleter {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};

} // namespace

struct Regex::Impl {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context;
};

Regex::Regex(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex> Regex::Compile(std::string_view pattern, Options options, std::string& error)
{
    int code = 0;
    PCRE2_SIZE offset = 0;
    // Caseless matching is the only option; no UTF flag is set, so patterns and subjects are plain
    // bytes.
    const std::uint32_t flags = options.caseless ? PCRE2_CASELESS : 0;
    auto impl = std::make_unique<Impl>();
    impl->code.reset(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &code, &offset, nullptr));
    if (!impl->code) {
        error = ErrorText(code) + " at offset " + std::to_string(offset);
        return std::nullopt;
    }
    impl->context.reset(pcre2_match_context_create(nullptr));
    if (!impl->context) {
        error = "out of memory";
        return std::nullopt;
    }
    pcre2_set_match_limit(impl->context.get(), kMatchLimit);
    pcre2_set_depth_limit(impl->context.get(), kDepthLimit);
    return Regex(std::move(impl));
}

Regex::Result Regex::ReplaceAll(std::string_view subject, std::string_view replacement) const
{
    Result result;
    // Removing matches never grows the text; a replacement may, so the first
    // try reserves room and a second one takes the size PCRE2 asks for.
    PCRE2_SIZE size = subject.size() + replacement.size() + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        result.text.assign(size, '\0');
        PCRE2_SIZE outLength = size;
        // GLOBAL replaces every match and LITERAL takes `$` in the replacement as itself. With
        // OVERFLOW_LENGTH, a too-small buffer makes PCRE2 write the size it needs into outLength.
        const int rc =
            pcre2_substitute(m_Impl->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                             nullptr, m_Impl->context.get(), reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                             replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(result.text.data()), &outLength);
        // rc counts the substitutions, and 0 is a success that returns the subject unchanged.
        if (rc >= 0) {
            result.text.resize(outLength);
            result.ok = true;
            return result;
        }
        // Any other error, such as a hit match or depth limit, is reported as a failure with no
        // text.
        if (rc != PCRE2_ERROR_NOMEMORY) {
            result.text.clear();
            result.error = ErrorText(rc);
            return result;
        }
        size = outLength;
    }
    // This is reached only when the second try, at the size PCRE2 reported, still does not fit.
    result.text.clear();
    result.error = "substitution result does not fit";
    return result;
}

} // namespace platform
