/*
 * Holds the table behind the header field boxes and the stateless functions for domain
 * replacements and local address boxes. The replacement functions change only the vector the
 * caller passes in.
 */
#include "configui/advanced/AdvancedPageRules.h"

#include "configui/ListOperations.h"

#include "common/ktText.h"
#include "platform/ui/ListBox.h"

#include <algorithm>

const std::array<HeaderFieldBox, kHeaderFieldBoxes>& HeaderFieldBoxes()
{
    // Built once, on the first call. The order must match HeaderFieldFlag: index 0 and 1 are the
    // two named flags, and index 2 onward are the Enable_Header elements.
    static const std::array<HeaderFieldBox, kHeaderFieldBoxes> kBoxes = {{
        {1060, "Received..for"},
        {1061, "DELIVERED-TO"},
        {1062, "RESENT-TO"},
        {1063, "X-RESENT-TO"},
        {1064, "RCPT-TO"},
        {1065, "X-RCPT-TO"},
        {1066, "RESENT-CC"},
        {1067, "RESENT-BCC"},
        {1068, "X-ORIGINALLY-TO"},
        {1069, "X-MDAEMON-DELIVER-TO"},
        {1070, "ORIGINAL-RECIPIENT"},
        {1071, "X-WEBDE-FORWARD"},
        {1072, "ENVELOPE-TO"},
        {1073, "X-ENVELOPE-TO"},
        {1075, "X-ORIGINAL-TO"},
        {1076, "X-REAL-TO"},
        {1078, "X-RECIPIENT"},
        {1079, "X-TO"},
        {1083, "X-LYRIS"},
        {1080, "X-APPARENTLY-TO"},
        {1084, "TO"},
        {1085, "CC"},
        {1086, "X-XS4ALL-To"},
        {1082, "X-DELIVERED-TO"},
        {1087, "X-MailHub-Apparently-To"},
        {1088, "X-Rcpt-Original"},
        {1089, "X-MailScanner-To"},
        {1092, "X-KTo"},
        {1093, "X-POP3BOX-Name"},
        {1094, "X-TLSNET-MailPanel"},
        {1095, "X-TSUMCOR-For"},
        {1097, "X-AF-Envelope-to"},
        {1098, "X-Forwarded-To"},
        {1099, " X-RZG-FWD-BY"},
        {1100, "X-Forwarded-Original-Recipient"},
        {1101, "X-IMP-TO"},
        {1102, "X-Greylist"},
        {1103, "X-Orig-To"},
    }};
    return kBoxes;
}

int& HeaderFieldFlag(AdvancedPageValues& values, std::size_t position)
{
    // Example: position 5 gives Enable_Header element 3.
    switch (position) {
    case 0:
        return values.Enable_Receivedfor;
    case 1:
        return values.Check_DELIVERED_TO;
    default:
        return values.Enable_Header.at(position - 2);
    }
}

std::string AdvancedPageRules::CleanDomain(const std::string& text)
{
    std::string clean = ToLowerAscii(text);
    std::erase(clean, '@');
    // Removing one arrow can join two halves into a new one ("-->>").
    for (std::size_t at = clean.find("->"); at != std::string::npos; at = clean.find("->", at == 0 ? 0 : at - 1))
        clean.erase(at, 2);
    return clean;
}

std::optional<sExchanged_Domain> AdvancedPageRules::MakeReplacement(const std::string& oldDomain,
                                                                    const std::string& newDomain)
{
    // Both texts are cleaned before the test, so an old domain of only "@" or "->" counts as
    // empty.
    sExchanged_Domain replacement{CleanDomain(oldDomain), CleanDomain(newDomain)};
    if (replacement.OldDomain.empty())
        return std::nullopt;
    return replacement;
}

std::string AdvancedPageRules::LineOf(const sExchanged_Domain& replacement)
{
    return replacement.OldDomain + "->" + replacement.NewDomain;
}

std::optional<std::string> AdvancedPageRules::AddReplacement(std::vector<sExchanged_Domain>& list,
                                                             const std::string& oldDomain, const std::string& newDomain)
{
    std::optional<sExchanged_Domain> replacement = MakeReplacement(oldDomain, newDomain);
    if (!replacement)
        return std::string(kEmptyOldDomainMessage);
    return AppendListEntry(list, std::move(*replacement), kExchangedDomainsLimit);
}

bool AdvancedPageRules::RemoveReplacement(std::vector<sExchanged_Domain>& list, std::int64_t position)
{
    // The sign is tested before the cast, so a negative position cannot turn into a large unsigned
    // index.
    if (position < 0 || static_cast<std::uint64_t>(position) >= list.size())
        return false;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

AdvancedPageRules::AddressChoices AdvancedPageRules::LocalAddressChoices(const std::vector<std::string>& localAddresses,
                                                                         const std::string& stored)
{
    AddressChoices choices{localAddresses, -1};
    // The stored text is added only when no entry equals it exactly. After this it is always
    // present, so the find below never reaches the end and selected is always a valid index.
    if (std::find(choices.entries.begin(), choices.entries.end(), stored) == choices.entries.end())
        choices.entries.push_back(stored);
    // A stable sort keeps texts that differ only in case in their earlier order. Example:
    // {"Default", "Automatic"} plus stored "custom" sorts to {"Automatic", "custom", "Default"}
    // and selects 1.
    std::stable_sort(choices.entries.begin(), choices.entries.end(), platform::ui::LessIgnoringCase);
    choices.selected =
        static_cast<int>(std::find(choices.entries.begin(), choices.entries.end(), stored) - choices.entries.begin());
    return choices;
}
