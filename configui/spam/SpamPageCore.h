#pragma once
// What the Spam page does without its window: the texts of the twelve word
// list rows and the change of a DNS blacklist zone.
//
// Threads: any.

#include "config/ConfigRecords.h"

#include <cstddef>
#include <string>
#include <vector>

// The row label with the list's count: the part before the first "[" (all of
// it dropped when there is none), then "[", the count and "]".
// "Sender [1000]" with 3 entries gives "Sender [3]".
std::string CountLabelText(const std::string& label, std::size_t count);

// The title of a row's word list: its label before the first "[", without
// white space at either end ("Words in Subject [4]" gives "Words in Subject").
std::string WordListTitle(const std::string& label);

// A changed zone leaves its place and comes back with its new name at the
// end of the list. False when `position` names no zone.
bool ChangeZone(std::vector<Spamserver_Properties>& zones, int position, const std::string& name);
