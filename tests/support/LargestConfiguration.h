#pragma once
// The largest configuration that the limits allow: every word list holds as
// many entries as it may, and the entries are as long as the configuration
// text may be. Only tests that link the settings include it.

#include "config/ListLimits.h"
#include "config/Zelmor_Configuration.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

// Fills the twelve word lists of `settings` to their limit with entries of
// one letter repeated, so that the configuration text is `length` long.
inline void FillWordListsToLength(Zelmor_Configuration& settings, std::size_t length)
{
    std::vector<std::string>* const lists[] = {
        &settings.Blacklist.Sender, &settings.Blacklist.Recipient,       &settings.Blacklist.Subject,
        &settings.Blacklist.Text,   &settings.Blacklist.Attachementname, &settings.Blacklist.Header,
        &settings.Whitelist.Sender, &settings.Whitelist.Recipient,       &settings.Whitelist.Subject,
        &settings.Whitelist.Text,   &settings.Whitelist.Attachementname, &settings.Whitelist.Header};
    for (std::vector<std::string>* list : lists)
        list->assign(static_cast<std::size_t>(kWordListLimit.max), "w");
    const std::size_t base = settings.ConfigToText().size();
    const std::size_t each = (length - base) / (std::size(lists) * static_cast<std::size_t>(kWordListLimit.max));
    for (std::vector<std::string>* list : lists)
        for (std::string& word : *list)
            word.append(each, 'w');
    lists[std::size(lists) - 1]->back().append(length - settings.ConfigToText().size(), 'w');
}
