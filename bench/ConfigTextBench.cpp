// Writing and reading the configuration text of a large configuration (many
// accounts, rules and words), as one fetch or upload over the administration
// connection does.

#include "config/Zelmor_Configuration.h"

#include <benchmark/benchmark.h>

namespace {

// Gives each of `entries` indexes one domain, one account, one rule with one condition and one
// blacklisted subject word.
Zelmor_Configuration LargeSettings(int entries)
{
    Zelmor_Configuration c;
    c.Server = "exchange.firma.example";
    c.Postmaster = "postmaster@firma.example";
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        c.Domains.push_back("domain" + n + ".example");
        POP3_IMAP_Properties a;
        a.Server = "pop" + n + ".provider.example";
        a.Username = "user" + n;
        // The ';' and '?' make the password more than letters and digits.
        a.Password = "pass;word?" + n;
        a.Displayname = "Account " + n;
        c.Accounts.push_back(a);
        DisRule rule;
        rule.Name = "rule " + n;
        auto condition = std::make_shared<DisRuleIF>();
        condition->IF_Parameter = "phrase " + n;
        rule.RuleIFs = {condition};
        c.Rules.push_back(rule);
        c.Blacklist.Subject.push_back("word" + n);
    }
    return c;
}

void BM_ConfigToText(benchmark::State& state)
{
    const Zelmor_Configuration c = LargeSettings(static_cast<int>(state.range(0)));
    // Summed over all iterations, for the bytes-per-second figure.
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = c.ConfigToText();
        bytes += text.size();
        // Keeps the produced text from being optimised away.
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Measured at 10 and 1000 entries.
BENCHMARK(BM_ConfigToText)->Arg(10)->Arg(1000);

void BM_ConfigFromText(benchmark::State& state)
{
    // The text is built once, outside the timed loop.
    const std::string text = LargeSettings(static_cast<int>(state.range(0))).ConfigToText();
    Zelmor_Configuration c;
    for (auto _ : state) {
        // The same object is parsed into each iteration; a refused text marks the run as failed.
        if (!c.ConfigFromText(text))
            state.SkipWithError("text refused");
    }
    // Bytes processed are the text size times the iteration count.
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ConfigFromText)->Arg(10)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
