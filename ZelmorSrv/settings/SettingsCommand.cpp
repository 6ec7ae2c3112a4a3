/*
 * Parses the zelmor-settings command line and applies each command to the machine's settings
 * store. RunSettingsCommand first checks argument counts against kFixedCommands, then checks
 * values before the store is touched, so most refusals need no transaction. Account, domain and
 * zone changes go through Change, which loads the whole configuration, edits it and saves it; set
 * and set-number write single values through the registry helpers instead. Both paths run inside
 * InTransaction, which reads the settings before and after the work to test their length before it
 * commits. Exit codes are 0 when done, 1 when the store fails and 2 for misuse or a refusal.
 */
#include "ZelmorSrv/settings/SettingsCommand.h"

#include "common/ktFormat.h"
#include "common/ktRegistryHelpers.h"
#include "common/ktText.h"
#include "config/ListLimits.h"
#include "config/SettingsCheck.h"
#include "config/Zelmor_Configuration.h"
#include "platform/net/InterfaceAddresses.h"

#include <charconv>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <variant>

namespace {

// Printed to standard output by --help, and to the error stream after every misuse message.
constexpr const char* kUsage = "usage: zelmor-settings show\n"
                               "       zelmor-settings --help\n"
                               "       zelmor-settings set SECTION NAME TEXT\n"
                               "       zelmor-settings set-number SECTION NAME NUMBER\n"
                               "       zelmor-settings add-account [--imap] [--tls] [--port N] [--keep 0|1|2] "
                               "[--days N] [--forward-to ADDRESS] [--name TEXT] SERVER USER\n"
                               "           (the password is read from standard input)\n"
                               "       zelmor-settings remove-account NUMBER\n"
                               "           (the account's number as show lists it, from 1)\n"
                               "       zelmor-settings add-domain DOMAIN\n"
                               "       zelmor-settings set-zones [ZONE ...]\n"
                               "           (the DNS blacklist zones, in the order they are asked; none clears them)\n";

// Accepts only a whole decimal int that fills the text: "12" gives 12, while "12a", "" and values
// beyond int give nothing; from_chars takes a leading minus, so "-3" gives -3 and callers check
// the sign themselves.
std::optional<int> Number(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The number of an account written as the store writes it (1, 2, ... without
// leading zeros: POP3\01 is a key nothing reads); nothing for any other text.
std::optional<int> AccountNumber(const std::string& text)
{
    const std::optional<int> number = Number(text);
    // The round trip through to_string rejects leading zeros: "01" parses to 1 but prints back as
    // "1".
    if (!number || *number < 1 || std::to_string(*number) != text)
        return std::nullopt;
    return number;
}

// The number of the account whose key `section` is (POP3\1 is the first
// account); nothing for any other section.
std::optional<int> AccountOfKey(const std::string& section)
{
    constexpr std::string_view kPrefix = "POP3\\";
    // The size test rejects a bare "POP3\"; the prefix is compared without regard to case, so
    // "pop3\2" gives 2, but the number must still be written without leading zeros.
    if (section.size() <= kPrefix.size() || !EqualsNoCase(std::string_view(section).substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    return AccountNumber(section.substr(kPrefix.size()));
}

// The commands that take a fixed number of arguments, and what they take.
struct FixedCommand {
    std::string_view name;
    std::size_t arguments;
    std::string_view takes;
};
// Counts are checked before dispatch only for the commands listed here; add-account and set-zones
// check their own arguments.
constexpr FixedCommand kFixedCommands[] = {
    {"show", 0, "no argument"},          {"set", 3, "SECTION NAME TEXT"}, {"set-number", 3, "SECTION NAME NUMBER"},
    {"remove-account", 1, "one NUMBER"}, {"add-domain", 1, "one DOMAIN"},
};

// A command line that is no command: what is wrong, then how it is used.
int Misused(std::ostream& err, const std::string& what)
{
    err << "zelmor-settings: " << what << "\n" << kUsage;
    return 2;
}

// A change refused before anything was stored: exit code 2.
int Refuse(std::ostream& err, const std::string& why)
{
    err << "zelmor-settings: " << why << "\n";
    return 2;
}

// Exit code 1 marks a failure of the store itself (open, begin, load, save, commit), not a refused
// request; `what` completes "could not be ...".
int Failed(std::ostream& err, const char* what, const platform::RegistryStatus& status)
{
    err << "zelmor-settings: the settings could not be " << what << ": " << status.text << "\n";
    return 1;
}

// Runs `work` in one write transaction of the store and commits it when
// `work` returns 0 (its exit code otherwise, having said why; nothing is
// then stored). Commands that run at once take turns: each waits for the
// store's write lock (at most the store's busy time-out) and none writes over
// what another stored in between. What `work` stored is refused when it
// makes the settings longer than the administration exchange carries.
int InTransaction(std::ostream& err, const std::function<int()>& work)
{
    auto store = platform::Registry::Machine();
    if (!store)
        return Failed(err, "opened", store.error());
    // The transaction is begun before `before` is read, so the baseline and the change are both
    // read inside it.
    auto transaction = (*store)->Begin(platform::TransactionMode::Write);
    if (!transaction)
        return Failed(err, "stored", transaction.error());
    Zelmor_Configuration before;
    before.ReadConfiguration();
    if (const int code = work(); code != 0)
        return code;
    Zelmor_Configuration after;
    after.ReadConfiguration();
    if (const auto tooLong = ConfigurationTooLong(after, &before))
        return Refuse(err, *tooLong);
    // A failed commit is reported with exit code 1.
    if (const auto status = transaction->Commit(); !status)
        return Failed(err, "stored", status);
    return 0;
}

// Loads the settings, runs `change` on them and saves them with a reload
// request, in one transaction. `change` returns 0 to save or the exit code
// of a refusal.
int Change(std::ostream& err, const std::function<int(Zelmor_Configuration&)>& change)
{
    return InTransaction(err, [&] {
        Zelmor_Configuration settings;
        if (const auto status = settings.LoadConfiguration(); !status)
            return Failed(err, "loaded", status);
        // A refusal returns before SaveConfiguration, so the loaded and edited settings are
        // dropped.
        if (const int refused = change(settings); refused != 0)
            return refused;
        if (const auto status = settings.SaveConfiguration(true); !status)
            return Failed(err, "stored", status);
        return 0;
    });
}

// Accounts are numbered from i + 1, the numbering that remove-account and the POP3\N keys use; no
// password field is ever written out.
void Show(const Zelmor_Configuration& s, std::ostream& out)
{
    out << "SMTP server: " << s.Server << ":" << s.Port << " (time-out " << s.Timeout << " s)\n";
    out << "Postmaster: " << s.Postmaster << "\n";
    out << "Local domains:";
    for (const std::string& domain : s.Domains)
        out << " " << domain;
    out << "\nSchedule: mode " << s.Schedule_Mode << ", every " << s.Schedule_Waittime << " minutes\n";
    out << "Accounts:\n";
    for (std::size_t i = 0; i < s.Accounts.size(); ++i) {
        const POP3_IMAP_Properties& a = s.Accounts[i];
        out << "  " << i + 1 << ": " << a.Displayname << " " << (a.IMAP_not_POP ? "IMAP" : "POP3")
            << (a.SSL ? "+TLS" : "") << " " << a.Username << "@" << a.Server << ":" << a.Port << " keep "
            << a.Leave_Mail_on_Host;
        if (!a.Forward_all_to.empty())
            out << " forward-to " << a.Forward_all_to;
        out << "\n";
    }
}

// Options may come in any order and may be mixed with SERVER and USER; --port, --keep and --days
// take the next argument only when it exists and parses as a number, otherwise they are reported
// as unknown or incomplete.
int AddAccount(const std::vector<std::string>& args, std::istream& in, std::ostream& err)
{
    POP3_IMAP_Properties account;
    bool portGiven = false;
    std::vector<std::string> positional;
    // The loop starts at 1 because args[0] is the command name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        std::optional<int> number;
        if (arg == "--imap") {
            account.IMAP_not_POP = true;
        } else if (arg == "--tls") {
            account.SSL = true;
        } else if ((arg == "--port" || arg == "--keep" || arg == "--days") && hasValue &&
                   (number = Number(args[i + 1]))) {
            // Skips the value just read: for {add-account, --port, 2525, S, U} the value is read
            // while i is 1, i becomes 2 here, and the loop's ++i then moves on to S at 3.
            ++i;
            if (arg == "--port") {
                account.Port = *number;
                portGiven = true;
            } else if (arg == "--keep") {
                account.Leave_Mail_on_Host = *number;
            } else {
                account.Leave_Mail_on_Host_days = *number;
            }
        } else if (arg == "--forward-to" && hasValue) {
            account.Forward_all_to = args[++i];
            account.Distribute = kSingleUserMailbox;
        } else if (arg == "--name" && hasValue) {
            account.Displayname = args[++i];
        } else if (!arg.starts_with("--")) {
            positional.push_back(arg);
        } else {
            return Misused(err, "unknown or incomplete option " + arg);
        }
    }
    if (positional.size() != 2)
        return Misused(err, "add-account takes a SERVER and a USER, " + std::to_string(positional.size()) + " given");
    account.Server = positional[0];
    account.Username = positional[1];
    // Server and user are checked before the password is read, so a refused command line never
    // consumes standard input.
    if (const auto refused = MailServerRefused(account.Server))
        return Refuse(err, *refused);
    if (account.Username.empty())
        return Refuse(err, FormatResourceString(TextId::NoUserName));
    if (account.Displayname.empty())
        account.Displayname = account.Username + "@" + account.Server;
    // Default ports: IMAP 143, IMAP with TLS 993, POP3 110, POP3 with TLS 995.
    if (!portGiven)
        account.Port = account.IMAP_not_POP ? (account.SSL ? 993 : 143) : (account.SSL ? 995 : 110);
    std::getline(in, account.Password);
    // Removes the CR that a CRLF-ended line leaves behind.
    if (account.Password.ends_with('\r'))
        account.Password.pop_back();

    return Change(err, [&](Zelmor_Configuration& settings) {
        // Counted inside the transaction against the accounts as loaded there, with the new
        // account included (size() + 1).
        if (const auto refused = RefuseAddition(kAccountsLimit, settings.Accounts.size() + 1))
            return Refuse(err, *refused);
        // Held to what the account dialog allows, under the key it will have.
        const std::string section = "POP3\\" + std::to_string(settings.Accounts.size() + 1);
        // Only the int members of kAccountFields are checked here, each read from the new account
        // through its member pointer.
        for (const AccountField& field : kAccountFields)
            if (const auto* number = std::get_if<int POP3_IMAP_Properties::*>(&field.member))
                if (const auto refused = AccountNumberRefused(field, section, account.**number))
                    return Refuse(err, *refused);
        settings.Accounts.push_back(account);
        return 0;
    });
}

} // namespace

int RunSettingsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (args.empty())
        return Misused(err, "no command given");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        out << kUsage;
        return 0;
    }
    // For {"set","A","B"}, args.size() - 1 is 2 against 3, so the message reads "set takes SECTION
    // NAME TEXT, 2 given".
    for (const FixedCommand& fixed : kFixedCommands)
        if (command == fixed.name && args.size() - 1 != fixed.arguments)
            return Misused(err, command + " takes " + std::string(fixed.takes) + ", " +
                                    std::to_string(args.size() - 1) + " given");
    if (command == "show") {
        // Shows without changing the store: a reload request stays for the service.
        Zelmor_Configuration settings;
        if (const auto status = settings.ReadConfiguration(); !status) {
            err << "zelmor-settings: the settings could not be loaded: " << status.text << "\n";
            return 1;
        }
        Show(settings, out);
        return 0;
    }
    if (command == "set" || command == "set-number") {
        const std::string &section = args[1], &name = args[2], &value = args[3];
        // Runs before any other check, so neither password value can be written whatever the
        // section is; the names are compared without regard to case.
        if (EqualsNoCase(name, "Password") || EqualsNoCase(name, "PW_is_encrypted")) {
            err << "zelmor-settings: account passwords are set with add-account\n";
            return 2;
        }
        const bool text = command == "set";
        const std::optional<int> number = Number(value);
        // set-number accepts only values of 0 and up; for set, `number` is computed but not used.
        if (!text && (!number || *number < 0)) {
            err << "zelmor-settings: not a number: " << value << "\n";
            return 2;
        }
        // A setting of the table or a value of an account takes a value of
        // its own kind, held to the bounds, the choices and the shape that
        // the configuration sheet holds it to; a source address to the
        // addresses this machine holds. Any other name is refused.
        const SettingRow* row = FindSettingRow(section, name);
        // A name in the settings table takes precedence; only if there is none is the section read
        // as an account key.
        const std::optional<int> account = row != nullptr ? std::nullopt : AccountOfKey(section);
        const AccountField* field = account ? FindAccountField(name) : nullptr;
        std::optional<std::string> refusal;
        if (row != nullptr)
            refusal =
                text ? TextRefused(*row, value, platform::ListIPv4InterfaceAddresses()) : NumberRefused(*row, *number);
        else if (field != nullptr)
            refusal = text ? AccountTextRefused(*field, section) : AccountNumberRefused(*field, section, *number);
        else
            refusal = FormatResourceString(TextId::UnknownSetting, section.c_str(), name.c_str());
        if (refusal)
            return Refuse(err, *refusal);
        // The value and the reload request land together.
        return InTransaction(err, [&] {
            if (account) {
                // The account count is read inside the transaction: with 2 accounts stored, POP3\3
                // is refused here even though its name passed the earlier checks.
                const auto accounts = static_cast<int>(GetRegDWORD(kConfigurationKey, "POP3", "nPOP3", 0));
                if (*account > accounts)
                    return Refuse(err, FormatResourceString(TextId::NoSuchAccountKey, section.c_str(), accounts));
            }
            bool stored = false;
            if (text) {
                SetRegString(kConfigurationKey, section, name, value);
                // Each write is confirmed by reading it back; ~0U can never equal a stated number,
                // since that number is a non-negative int.
                stored = GetRegString(kConfigurationKey, section, name, "\n") == value;
            } else {
                const auto stated = static_cast<std::uint32_t>(*number);
                SetRegDWORD(kConfigurationKey, section, name, stated);
                stored = GetRegDWORD(kConfigurationKey, section, name, ~0U) == stated;
            }
            if (!stored) {
                err << "zelmor-settings: " << section << "\\" << name << " could not be stored\n";
                return 1;
            }
            // The reload request is set only after the value has been confirmed.
            SetRegBool(kConfigurationKey, "General", "Updated", true);
            return 0;
        });
    }
    if (command == "add-account")
        return AddAccount(args, in, err);
    if (command == "remove-account") {
        // Parsed before the transaction but judged inside it, so "0", "01" and a number past the
        // last account all get the same message.
        const std::optional<int> number = AccountNumber(args[1]);
        return Change(err, [&](Zelmor_Configuration& settings) {
            if (!number || static_cast<std::size_t>(*number) > settings.Accounts.size()) {
                err << "zelmor-settings: no account " << args[1] << " (show lists them from 1)\n";
                return 2;
            }
            // Erasing shifts later accounts down: after removing 2 of 3 accounts, the old third
            // one is listed by show as 2.
            settings.Accounts.erase(settings.Accounts.begin() + (*number - 1));
            return 0;
        });
    }
    if (command == "add-domain") {
        // The domain's shape is checked before the transaction; it is appended in lower case.
        if (const auto refused = MailDomainRefused(args[1]))
            return Refuse(err, *refused);
        return Change(err, [&](Zelmor_Configuration& settings) {
            if (const auto refused = RefuseAddition(kDomainsLimit, settings.Domains.size() + 1))
                return Refuse(err, *refused);
            settings.Domains.push_back(ToLowerAscii(args[1]));
            return 0;
        });
    }
    if (command == "set-zones") {
        // Replaces the whole list in argument order; with no zones the list is cleared, and
        // RefuseAddition is then asked about a count of 0.
        const std::vector<std::string> zones(args.begin() + 1, args.end());
        for (const std::string& zone : zones)
            if (const auto refused = ZoneNameRefused(zone))
                return Refuse(err, *refused);
        return Change(err, [&](Zelmor_Configuration& settings) {
            if (const auto refused = RefuseAddition(kSpamserversLimit, zones.size()))
                return Refuse(err, *refused);
            settings.Spamservers.clear();
            for (const std::string& zone : zones)
                settings.Spamservers.push_back({ToLowerAscii(zone)});
            return 0;
        });
    }
    // Reached by any first argument that no branch above handles.
    return Misused(err, "unknown command " + command);
}
