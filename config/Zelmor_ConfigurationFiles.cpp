// The customer rules file (rules.txt, whitelist.txt), the recipient text it
// gives, and the sender replacements of replacements.csv. The files are read
// from the program folder line by line; a line ends at LF, with a CR before
// it dropped, so files written on either kind of system read the same.

#include "config/Zelmor_Configuration.h"

#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktText.h"

namespace {

constexpr const char* kWhitelistFile = "whitelist.txt";
constexpr const char* kReplacementsFile = "replacements.csv";

// The shortest FromText and DisplayName a replacement pair may have.
constexpr std::size_t kMinReplacementPart = 2;

// Calls `handle` with each line of the open file (the empty read at the end
// of the file is no line).
template <class Handler> void ForEachLine(ktLineReader& reader, Handler handle)
{
    std::string line;
    while (reader.ReadLine(line))
        handle(line);
}

// One line of rules.txt, already lower-cased: the pattern before the first
// ";", the target after it, trimmed.
sVESTRAL_forward ParseRulesLine(const std::string& lower)
{
    sVESTRAL_forward entry;
    const std::size_t separator = lower.find(';');
    if (separator == std::string::npos) {
        entry.Pattern = lower;
    } else {
        entry.Pattern = lower.substr(0, separator);
        entry.Target = std::string(TrimWhiteSpace(std::string_view(lower).substr(separator + 1)));
    }
    return entry;
}

} // namespace

void Zelmor_Configuration::LoadVestralRules()
{
    ktLineReader rules;
    if (!rules.Open(ProgramFolder() + kRulesFileName))
        throw ktException("VESTRAL: Konnte rules.txt Datei nicht öffnen");
    std::vector<sVESTRAL_forward> forwards;
    int lineNumber = 0;
    ForEachLine(rules, [&](const std::string& line) {
        ++lineNumber;
        sVESTRAL_forward entry = ParseRulesLine(ToLowerAscii(line));
        if (entry.Pattern.empty() && entry.Target.empty())
            return;
        if (!entry.Target.empty() && GetAddressList(entry.Target).empty())
            throw ktException(FormatString("VESTRAL: Fehler in rules.txt bei Mailadresse in Zeile %d.", lineNumber));
        forwards.push_back(std::move(entry));
    });
    rules.Close();
    ClearVestralForwards();
    VestralForwards = std::move(forwards);

    VestralWhitelist.clear();
    ktLineReader whitelist;
    if (whitelist.Open(ProgramFolder() + kWhitelistFile))
        ForEachLine(whitelist, [&](const std::string& line) { VestralWhitelist.push_back(ToLowerAscii(line)); });
}

std::string Zelmor_Configuration::ResolveVestralRecipients(const std::string& sender,
                                                           const std::string& recipient) const
{
    const std::string lowerSender = ToLowerAscii(TrimWhiteSpace(sender));
    for (const std::string& entry : VestralWhitelist)
        if (ToLowerAscii(TrimWhiteSpace(entry)) == recipient)
            return recipient;
    if (VestralForwards.empty())
        return recipient;

    std::string result;
    bool matched = false;
    const auto append = [&](const std::string& prefix, const std::string& address) {
        if (matched)
            result += ';';
        matched = true;
        result += prefix;
        result += address;
    };
    for (const sVESTRAL_forward& entry : VestralForwards) {
        if (!lowerSender.ends_with(entry.Pattern))
            continue;
        if (entry.Target.empty())
            append(prefix_case_2, recipient);
        else if (GetFirstAddressDomain(recipient) == GetFirstAddressDomain(entry.Target))
            append(prefix_case_3, entry.Target);
    }
    return matched ? result : prefix_case_1 + recipient;
}

void Zelmor_Configuration::LoadReplacements()
{
    ktLineReader file;
    if (!file.Open(ProgramFolder() + kReplacementsFile))
        return;
    std::vector<sFROM_replacement> replacements;
    ForEachLine(file, [&](const std::string& line) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos)
            return;
        const std::string_view whole(line);
        sFROM_replacement pair;
        pair.FromText = std::string(TrimWhiteSpace(whole.substr(0, comma)));
        pair.DisplayName = std::string(TrimWhiteSpace(whole.substr(comma + 1)));
        if (pair.FromText.size() >= kMinReplacementPart && pair.DisplayName.size() >= kMinReplacementPart)
            replacements.push_back(std::move(pair));
    });
    file.Close();
    ClearReplacements();
    FromReplacements = std::move(replacements);
}

bool Zelmor_Configuration::ReplaceSender(std::string_view fromHeader, std::string& newFrom) const
{
    for (const sFROM_replacement& pair : FromReplacements) {
        if (FindNoCase(fromHeader, pair.FromText) == std::string_view::npos)
            continue;
        std::vector<std::string> addresses;
        ExtractAddresses(fromHeader, addresses);
        // Without an address the rebuilt header would lose the sender.
        if (addresses.empty())
            return false;
        newFrom = pair.DisplayName + " (" + pair.FromText + ") <" + addresses.back() + ">";
        return true;
    }
    return false;
}
