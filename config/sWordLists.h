#pragma once
// One set of spam word lists: six lists of words, each tested against one
// part of a mail. The settings object holds two sets, Blacklist and Whitelist.

#include <string>
#include <vector>

struct sWordLists {
    std::vector<std::string> Sender;
    std::vector<std::string> Recipient;
    std::vector<std::string> Subject;
    std::vector<std::string> Text;
    std::vector<std::string> Attachementname;
    std::vector<std::string> Header;

    // Empties all six lists.
    void Clear();
};
