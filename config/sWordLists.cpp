/*
 * Tests a mail against one set of word lists. Match walks six lists in a fixed order and lowers
 * each word. For each word it asks Found to search the part of the mail that list belongs to. It
 * stops at the first hit and formats a reason from that list's text and the word.
 */
#include "config/sWordLists.h"

#include "common/ktFormat.h"
#include "common/ktText.h"
#include "message/cMessage.h"

namespace {

// String-table texts of the hits, one per list.

enum class Part { Sender, Recipient, Subject, Text, Attachment, Header };

// The field is lowered on every call, and the caller has already lowered the word, so the match
// ignores ASCII letter case.
bool Occurs(const std::string& lowerWord, const std::string& field)
{
    return ToLowerAscii(field).find(lowerWord) != std::string::npos;
}

bool Found(cMessage& mail, Part part, const std::string& lowerWord)
{
    switch (part) {
    case Part::Sender:
        return Occurs(lowerWord, mail.m_Sender);
    case Part::Recipient:
        return Occurs(lowerWord, mail.m_Recipients);
    case Part::Subject:
        return Occurs(lowerWord, mail.m_Subject);
    case Part::Text:
        // The body is searched only below the size limit. A mail of exactly 50000 bytes is treated
        // as not containing the word.
        return mail.GetSize() < sWordLists::kMaxSearchedTextSize && mail.BodyContains(lowerWord);
    case Part::Attachment:
        return Occurs(lowerWord, mail.m_AttachmentNames);
    case Part::Header:
        return mail.HeaderContains(lowerWord);
    }
    // Reached only for a value outside the enum's listed cases.
    return false;
}

} // namespace

void sWordLists::Clear()
{
    Sender.clear();
    Recipient.clear();
    Subject.clear();
    Text.clear();
    Attachementname.clear();
    Header.clear();
}

bool sWordLists::Match(cMessage& mail, std::string& reason) const
{
    struct List {
        const std::vector<std::string>& words;
        Part part;
        TextId reasonText;
    };
    // Each row binds a list to the mail part it searches and to its reason text. The row order
    // decides which hit is reported when several lists match.
    const List lists[] = {
        {Sender, Part::Sender, TextId::SenderContains},
        {Recipient, Part::Recipient, TextId::RecipientContains},
        {Subject, Part::Subject, TextId::SubjectContains},
        {Text, Part::Text, TextId::TextContains},
        {Attachementname, Part::Attachment, TextId::AttachmentContains},
        {Header, Part::Header, TextId::HeaderContains},
    };
    for (const List& list : lists) {
        for (const std::string& word : list.words) {
            // An empty word would be found in any field, so it is skipped.
            if (word.empty())
                continue;
            const std::string lowerWord = ToLowerAscii(word);
            if (Found(mail, list.part, lowerWord)) {
                reason = FormatResourceString(list.reasonText, lowerWord.c_str());
                return true;
            }
        }
    }
    return false;
}
