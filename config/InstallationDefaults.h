#pragma once
// Values of the installation that the settings load falls back on. Both
// programs use these same values.

#include <array>
#include <string_view>

// An account whose server name contains this fragment (case-sensitive) starts
// with TLS connection variant 1.
inline constexpr std::string_view kProviderDomainFragment = "mail.zelmor-provider.example";

// A DNS blacklist zone that was shut down: a load never keeps it.
inline constexpr std::string_view kRetiredZoneName = "list.dsbl.org";

// The zones offered once on the first start, in query order.
inline constexpr std::array<std::string_view, 7> kDefaultZoneNames = {
    "zen.spamhaus.org", "bl.spamcop.net",         "b.barracudacentral.org", "psbl.surriel.com",
    "bl.mailspike.net", "dnsbl-1.uceprotect.net", "ix.dnsbl.manitu.net",
};

// Sender suffixes added to the whitelist once on the first start.
inline constexpr std::array<std::string_view, 2> kDefaultWhitelistSenders = {"@zelmor.example",
                                                                             "@support.zelmor.example"};

// The sender put into mail that has none (default of unknown_user_string).
inline constexpr std::string_view kDefaultUnknownUser = "unknown-sender@zelmor.example";

// The name given in the greeting to the company server (default of HELO_Domain).
inline constexpr std::string_view kDefaultHeloDomain = "zelmor.example";

// The port of the wake-up connection (default of WakeUp_Port).
inline constexpr int kDefaultWakeUpPort = 80;
