#pragma once
// What delivery remembers of a queued mail from one attempt to the next:
// whether the service made the mail itself (a notification) or rerouted it,
// in how many cycles the server refused it permanently, and the recipients
// whose outcome is final (they accepted it, or refused it permanently, while
// the mail stayed queued for others); and, for a fetched mail without a
// usable Message-ID, the digests of its text and of its header as fetched
// (MailKeys.h), which name it in the sent records (the header digest for
// the records written before the text digest; a mail queued before then
// holds only that).
//
// The state travels in the reserved text of the queue record (cMessage's
// m_Reserved), so the queue file keeps its record version: a queue file of
// an older program loads with an empty state, and an older program loads a
// newer file and carries the text along unchanged. The text is blank-separated
// words: "made", "rerouted", "refused=N", "done=ADDRESS", "text=DIGEST", "header=DIGEST";
// words of any other form are kept as they stand.
//
// Hostile input: the addresses come from received mail, through
// ExtractAddresses, which takes none with a blank; a queue file may hold any
// text here, and a word that does not parse counts as foreign and is kept.

#include <string>
#include <vector>

class cMessage;

struct DeliveryState {
    bool made = false;                // a mail the service wrote (a notification)
    bool rerouted = false;            // the service rerouted the mail
    int refusedCycles = 0;            // cycles in which the server refused it permanently
    std::vector<std::string> done;    // recipients whose outcome is final
    std::string text;                 // text digest of a mail without a usable Message-ID
    std::string header;               // its header digest
    std::vector<std::string> foreign; // words of another form, kept

    // The state stored in `message` (empty when it holds none).
    static DeliveryState Of(const cMessage& message);
    // Writes the state into `message`'s record.
    void StoreIn(cMessage& message) const;

    // A mail of the service's own making never causes a notification or a
    // reroute of its own.
    bool MadeByService() const { return made || rerouted; }
};
