/*
 * Converts a mail account record to and from the form the account dialog edits, and holds the
 * small rules that dialog applies. These cover the four-way server type index, the standard port
 * that follows a type change, the default display name, the controls to enable, and the schedule
 * delay text. FromAccount and ToAccount are paired, so a round trip keeps the values. The
 * exceptions are trimmed texts and a distribution mode that collapses to two choices.
 */
#include "configui/accounts/AccountForm.h"

#include "common/ktFormat.h"
#include "common/ktText.h"
#include "platform/ui/DataExchange.h"

namespace {

// Indexed by ServerTypeIndex: 0 POP3, 1 POP3 with TLS, 2 IMAP, 3 IMAP with TLS.
constexpr std::array<int, 4> kStandardPorts = {110, 995, 143, 993};

std::string Trimmed(const std::string& text)
{
    return std::string(TrimWhiteSpace(text));
}

} // namespace

AccountForm AccountForm::FromAccount(const POP3_IMAP_Properties& account)
{
    AccountForm form;
    form.ServerType = ServerTypeIndex(account.IMAP_not_POP, account.SSL);
    form.Server = ServerWithoutMark(account.Server);
    // The active switch comes from the stored server text. ToAccount passes Active == 0 to
    // StoredServer for the way back.
    form.Active = IsSwitchedOff(account.Server) ? 0 : 1;
    form.Username = account.Username;
    form.Password = account.Password;
    form.Port = account.Port;
    form.Timeout = account.Timeout;
    form.Displayname =
        account.Displayname.empty() ? DefaultDisplayName(account.Username, form.Server) : account.Displayname;
    // Any stored mode other than kSingleUserMailbox shows as 0, and ToAccount writes 0 back as
    // kCatchAllMailbox.
    form.Distribution = account.Distribute != kSingleUserMailbox ? 0 : 1;
    form.Forward_all_to = account.Forward_all_to;
    form.Reroute_unknown = account.Reroute_unknown ? 1 : 0;
    form.Reroute_unknown_to = account.Reroute_unknown_to;
    form.Keep = account.Leave_Mail_on_Host;
    form.Days = account.Leave_Mail_on_Host_days;
    form.Schedule_delay = account.Schedule_delay;
    return form;
}

void AccountForm::ToAccount(POP3_IMAP_Properties& account) const
{
    account.Distribute = Distribution == 0 ? kCatchAllMailbox : kSingleUserMailbox;
    account.Leave_Mail_on_Host = Keep;
    account.Leave_Mail_on_Host_days = Days;
    // Only address and name fields are trimmed; Password and Displayname are stored exactly as
    // typed.
    account.Forward_all_to = Trimmed(Forward_all_to);
    account.Server = StoredServer(Trimmed(Server), Active == 0);
    account.Username = Trimmed(Username);
    account.Reroute_unknown_to = Trimmed(Reroute_unknown_to);
    account.Password = Password;
    account.Displayname = Displayname;
    account.Port = Port;
    account.Timeout = Timeout;
    account.Reroute_unknown = Reroute_unknown != 0;
    account.SSL = ServerType == 1 || ServerType == 3;
    account.IMAP_not_POP = ServerType == 2 || ServerType == 3;
    account.Schedule_delay = Schedule_delay;
}

int ServerTypeIndex(bool imap, bool tls)
{
    return (imap ? 2 : 0) + (tls ? 1 : 0);
}

int StandardPort(int serverType)
{
    // An index outside 0..3 falls back to the first entry instead of reading past the array.
    if (serverType < 0 || serverType >= static_cast<int>(kStandardPorts.size()))
        return kStandardPorts[0];
    return kStandardPorts[static_cast<std::size_t>(serverType)];
}

int PortForServerType(int port, int serverType)
{
    // Only a port that is one of the four standard ones follows the type: 995 with type 2 becomes
    // 143, while a custom 8110 stays.
    for (const int standard : kStandardPorts)
        if (port == standard)
            return StandardPort(serverType);
    return port;
}

std::string DefaultDisplayName(std::string_view username, std::string_view server)
{
    std::string name(username);
    name += '/';
    name += server;
    return name;
}

AccountEnables AccountEnablesFor(int distribution, bool reroute, int keep)
{
    const bool catchAll = distribution == 0;
    // Example: distribution 0, reroute true, keep 2 gives {false, true, true, true} in declaration
    // order.
    return AccountEnables{!catchAll, catchAll, catchAll && reroute, keep == 2};
}

void DisplayNameFollower::Start(std::string username, std::string server)
{
    m_Username = std::move(username);
    m_Server = std::move(server);
}

std::optional<std::string> DisplayNameFollower::OnChange(std::string_view displayname, const std::string& username,
                                                         const std::string& server)
{
    // A name still equal to the default of the recorded pair counts as untouched and follows the
    // new username and server. Recorded u and s with u/s shown and the username changed to v
    // yields v/s; any other name is left alone.
    if (displayname != DefaultDisplayName(m_Username, m_Server))
        return std::nullopt;
    Start(username, server);
    return DefaultDisplayName(username, server);
}

std::string ScheduleDelayText(int delay)
{
    return FormatString("%d.", delay);
}

int ScheduleDelayChoice(int delay)
{
    // A delay not among the choices gives -1, which FillComboBox treats as no selection.
    for (std::size_t i = 0; i < kScheduleDelayChoices.size(); ++i)
        if (kScheduleDelayChoices[i] == delay)
            return static_cast<int>(i);
    return -1;
}

std::optional<int> ParseScheduleDelay(std::string_view text)
{
    text = TrimWhiteSpace(text);
    // Accepts what ScheduleDelayText writes: "5." loses its dot and parses as 5. Zero, negatives
    // and unparsable text give nullopt.
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    const std::optional<int> delay = platform::ui::ParseWholeNumber(std::string(text));
    if (!delay || *delay < 1)
        return std::nullopt;
    return delay;
}
