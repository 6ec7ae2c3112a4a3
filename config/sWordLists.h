#pragma once
// One set of spam word lists: six lists of words, each tested against one
// part of a mail. The settings object holds two sets, Blacklist and Whitelist.
//
// Hostile input: the mail's fields and file come from outside; they are only
// searched for the words, and the file's text only while it is smaller than
// kMaxSearchedTextSize bytes.

#include <cstdint>
#include <string>
#include <vector>

class cMessage;

struct sWordLists {
    // A mail file of this many bytes or more is not searched for the Text words.
    static constexpr std::int64_t kMaxSearchedTextSize = 50000;

    std::vector<std::string> Sender;
    std::vector<std::string> Recipient;
    std::vector<std::string> Subject;
    std::vector<std::string> Text;
    std::vector<std::string> Attachementname;
    std::vector<std::string> Header;

    // Empties all six lists.
    void Clear();

    // True at the first word found in the mail, going through the lists in
    // the order Sender, Recipient, Subject, Text, Attachementname, Header and
    // through each list in order; `reason` then names the list and the word
    // (in small letters). Letter case is ignored; an empty word is never found
    // (one stray empty line in a list would otherwise match every mail).
    // False, `reason` unchanged, when no word is found. Throws
    // ktException when the message file is needed and cannot be read.
    bool Match(cMessage& mail, std::string& reason) const;
};
