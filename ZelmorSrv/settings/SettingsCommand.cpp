#include "ZelmorSrv/settings/SettingsCommand.h"

#include "common/ktRegistryHelpers.h"
#include "common/ktText.h"
#include "config/Zelmor_Configuration.h"

#include <charconv>
#include <istream>
#include <optional>
#include <ostream>

namespace {

constexpr const char* kUsage = "usage: zelmor-settings show\n"
                               "       zelmor-settings set SECTION NAME TEXT\n"
                               "       zelmor-settings set-number SECTION NAME NUMBER\n"
                               "       zelmor-settings add-account [--imap] [--tls] [--port N] [--keep 0|1|2] "
                               "[--days N] [--forward-to ADDRESS] [--name TEXT] SERVER USER\n"
                               "           (the password is read from standard input)\n"
                               "       zelmor-settings remove-account INDEX\n"
                               "       zelmor-settings add-domain DOMAIN\n";

std::optional<int> Number(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool Save(Zelmor_Configuration& settings, std::ostream& err)
{
    if (const auto status = settings.SaveConfiguration(true); !status) {
        err << "zelmor-settings: the settings could not be stored: " << status.text << "\n";
        return false;
    }
    return true;
}

bool Load(Zelmor_Configuration& settings, std::ostream& err)
{
    if (const auto status = settings.LoadConfiguration(); !status) {
        err << "zelmor-settings: the settings could not be loaded: " << status.text << "\n";
        return false;
    }
    return true;
}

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
        out << "  " << i << ": " << a.Displayname << " " << (a.IMAP_not_POP ? "IMAP" : "POP3") << (a.SSL ? "+TLS" : "")
            << " " << a.Username << "@" << a.Server << ":" << a.Port << " keep " << a.Leave_Mail_on_Host;
        if (!a.Forward_all_to.empty())
            out << " forward-to " << a.Forward_all_to;
        out << "\n";
    }
}

int AddAccount(const std::vector<std::string>& args, std::istream& in, std::ostream& err)
{
    POP3_IMAP_Properties account;
    bool portGiven = false;
    std::vector<std::string> positional;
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
            account.Distribute = 0;
        } else if (arg == "--name" && hasValue) {
            account.Displayname = args[++i];
        } else if (!arg.starts_with("--")) {
            positional.push_back(arg);
        } else {
            err << "zelmor-settings: unknown or incomplete option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (positional.size() != 2 || account.Leave_Mail_on_Host < 0 || account.Leave_Mail_on_Host > 2) {
        err << kUsage;
        return 2;
    }
    account.Server = positional[0];
    account.Username = positional[1];
    if (account.Displayname.empty())
        account.Displayname = account.Username + "@" + account.Server;
    if (!portGiven)
        account.Port = account.IMAP_not_POP ? (account.SSL ? 993 : 143) : (account.SSL ? 995 : 110);
    std::getline(in, account.Password);
    if (account.Password.ends_with('\r'))
        account.Password.pop_back();

    Zelmor_Configuration settings;
    if (!Load(settings, err))
        return 1;
    settings.Accounts.push_back(account);
    return Save(settings, err) ? 0 : 1;
}

} // namespace

int RunSettingsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    const std::string command = args.empty() ? std::string() : args[0];
    if (command == "show" && args.size() == 1) {
        Zelmor_Configuration settings;
        if (!Load(settings, err))
            return 1;
        Show(settings, out);
        return 0;
    }
    if ((command == "set" || command == "set-number") && args.size() == 4) {
        const std::string &section = args[1], &name = args[2], &value = args[3];
        if (EqualsNoCase(name, "Password") || EqualsNoCase(name, "PW_is_encrypted")) {
            err << "zelmor-settings: account passwords are set with add-account\n";
            return 2;
        }
        if (command == "set") {
            SetRegString(kConfigurationKey, section, name, value);
            if (GetRegString(kConfigurationKey, section, name, "\n") != value) {
                err << "zelmor-settings: " << section << "\\" << name << " could not be stored\n";
                return 1;
            }
        } else {
            const std::optional<int> number = Number(value);
            if (!number || *number < 0) {
                err << "zelmor-settings: not a number: " << value << "\n";
                return 2;
            }
            SetRegDWORD(kConfigurationKey, section, name, static_cast<std::uint32_t>(*number));
            if (GetRegDWORD(kConfigurationKey, section, name, ~0U) != static_cast<std::uint32_t>(*number)) {
                err << "zelmor-settings: " << section << "\\" << name << " could not be stored\n";
                return 1;
            }
        }
        SetRegBool(kConfigurationKey, "General", "Updated", true);
        return 0;
    }
    if (command == "add-account")
        return AddAccount(args, in, err);
    if (command == "remove-account" && args.size() == 2) {
        Zelmor_Configuration settings;
        const std::optional<int> index = Number(args[1]);
        if (!Load(settings, err))
            return 1;
        if (!index || *index < 0 || static_cast<std::size_t>(*index) >= settings.Accounts.size()) {
            err << "zelmor-settings: no account " << args[1] << "\n";
            return 2;
        }
        settings.Accounts.erase(settings.Accounts.begin() + *index);
        return Save(settings, err) ? 0 : 1;
    }
    if (command == "add-domain" && args.size() == 2) {
        Zelmor_Configuration settings;
        if (!Load(settings, err))
            return 1;
        settings.Domains.push_back(ToLowerAscii(args[1]));
        return Save(settings, err) ? 0 : 1;
    }
    err << kUsage;
    return 2;
}
