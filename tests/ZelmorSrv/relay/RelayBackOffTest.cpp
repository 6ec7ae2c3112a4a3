// The wait of the relay gate after failed sends: how it grows, its bound, and
// what ends it.

#include "ZelmorSrv/relay/RelayBackOff.h"
#include "config/Zelmor_Configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A fixed starting time keeps every wait a plain offset from it.
constexpr std::time_t kStart = 1'700'000'000;

// Traced with the default settings: no wait before any failure; after the first the wait is 2
// seconds, doubling up to 256, and the next doubling (512) is cut to 300, which then stays.
TEST(RelayBackOffTest, WaitDoublesAfterEachFailureUpToFiveMinutes)
{
    Zelmor_Configuration settings;
    RelayBackOff backOff;
    std::time_t now = kStart;
    EXPECT_TRUE(backOff.Due(now, settings));
    backOff.Failed(now, settings);
    for (const std::time_t wait : {2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}) {
        SCOPED_TRACE(wait);
        EXPECT_FALSE(backOff.Due(now, settings));
        // One second short of the wait is still not due, so a send is due once now reaches the
        // failure time plus the wait.
        EXPECT_FALSE(backOff.Due(now + wait - 1, settings));
        now += wait;
        EXPECT_TRUE(backOff.Due(now, settings));
        backOff.Failed(now, settings);
    }
}

// A success or a change to the relay's own settings (server, port, password, TLS) ends the wait
// and starts the doubling over. A change in another section does neither. A clock set before the
// last failure makes a send due at once but keeps the failure count.
TEST(RelayBackOffTest, SuccessRelaySettingChangeOrClockSetBackEndsTheWait)
{
    using Change = std::function<void(Zelmor_Configuration&, RelayBackOff&)>;
    struct Case {
        std::string name;
        Change change;
        std::time_t at;  // seconds after the last failure
        bool due;        // a send may go at once
        bool startsOver; // the next failure waits the first wait again
    };
    const Change none = [](Zelmor_Configuration&, RelayBackOff&) {};
    const Case cases[] = {
        {"nothing", none, 1, false, false},
        {"success", [](Zelmor_Configuration&, RelayBackOff& b) { b.Succeeded(); }, 0, true, true},
        {"server", [](Zelmor_Configuration& s, RelayBackOff&) { s.Out_SMTP_Server = "smtp2.example"; }, 0, true, true},
        {"port", [](Zelmor_Configuration& s, RelayBackOff&) { s.Out_SMTP_Port = 465; }, 0, true, true},
        {"password", [](Zelmor_Configuration& s, RelayBackOff&) { s.Out_SMTP_Password = "new"; }, 0, true, true},
        {"implicit TLS", [](Zelmor_Configuration& s, RelayBackOff&) { s.Out_SMTP_TLS = true; }, 0, true, true},
        {"another section", [](Zelmor_Configuration& s, RelayBackOff&) { s.Postmaster = "pm@corp.example"; }, 1, false,
         false},
        {"clock set back", none, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zelmor_Configuration settings;
        settings.Out_SMTP_Server = "smtp.example";
        RelayBackOff backOff;
        // Three failures in a row: the wait is now 8 seconds.
        for (const std::time_t at : {kStart, kStart + 2, kStart + 6})
            backOff.Failed(at, settings);
        c.change(settings, backOff);
        EXPECT_EQ(backOff.Due(kStart + 6 + c.at, settings), c.due);
        // Whether the doubling started over shows at the next failure: started over, the send is
        // due after kFirstWait; otherwise the wait has doubled from 8 to 16 seconds and it is not.
        backOff.Failed(kStart + 14, settings);
        EXPECT_EQ(backOff.Due(kStart + 14 + RelayBackOff::kFirstWait, settings), c.startsOver);
    }
}

} // namespace
