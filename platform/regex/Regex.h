#pragma once
// Perl-syntax regular expressions over byte texts (PCRE2, 8-bit, no UTF mode),
// with a match limit so that no pattern can make one call run away.
//
// Hostile input: the subject texts come from received mail. Every match runs
// under kMatchLimit and kDepthLimit; hitting either is reported as a failure,
// never as "no match".

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Regex {
public:
    // Upper bound of the matching steps of one match attempt (PCRE2 match limit).
    static constexpr unsigned kMatchLimit = 1'000'000;
    // Upper bound of the backtracking depth of one match attempt.
    static constexpr unsigned kDepthLimit = 10'000;

    struct Options {
        bool caseless = false; // ASCII letters match without regard to case
    };

    // A compiled pattern, or nullopt with `error` set to PCRE2's message and
    // the offset in the pattern where compiling stopped.
    static std::optional<Regex> Compile(std::string_view pattern, Options options, std::string& error);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    struct Result {
        bool ok = false;
        std::string text;  // the substituted text when ok
        std::string error; // what failed otherwise (match limit, ...)
    };

    // Replaces every non-overlapping match in `subject`, from its first byte
    // on, by `replacement` (taken literally).
    Result ReplaceAll(std::string_view subject, std::string_view replacement) const;

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_Impl;
};

} // namespace platform
