#pragma once
// The spam check of a mail cycle: every queued incoming message (not the
// company's outgoing mail the relay's listener took) not checked before is
// tested against the whitelist, then the blacklist (the settings' word
// lists), then the DNS blacklist zones (BlacklistZones.h) with the IPv4
// addresses of its header; the first source that decides wins. A spam mail
// is then handled by Antispam_Mode:
//   0  subject tagged, diverted to Spam_Operator (X-ZELMOR-TARGETADDRESS)
//   1  subject tagged, delivered as usual
//   2  deleted with its file, taken off the queue
// Each decision of a list is written into the header X-ZELMOR-SPAMCHECK;
// every such header the mail came with is removed first, decision or not, so
// the company server sees only the check's own.
//
// Marks: the spam-checked mark is set before the lists are asked and survives
// the check's own rewrites, so a message is checked, and tagged, once; a
// subject that already begins with the tag is not tagged again (a mail
// re-imported after a crash). The spam mark tells the archive what was found,
// for the rest of the cycle.
//
// Hostile input: the mail's fields and file come from outside; the word lists
// search them (sWordLists.h), the header addresses go to BlacklistZones, and
// nothing of the mail reaches a header the check writes except the address a
// zone listed.
//
// Failures: a message whose file cannot be read or rewritten, or whose queue
// entry cannot be stored, is held for the rest of the cycle (HeldMail.h) and
// the check goes on with the next one; a queue that cannot load a message
// throws ktException out of Run, and the messages after it stay unchecked.
// Threads: the service thread.

#include "ZelmorSrv/checks/CheckContext.h"
#include "ZelmorSrv/spam/BlacklistZones.h"

#include <optional>

class cMessage;

class SpamCheck {
public:
    // The header holding the check's decision.
    static constexpr const char* kHeader = "X-ZELMOR-SPAMCHECK";

    // `backOff` outlives the run: it holds the zones that stopped answering.
    SpamCheck(CheckContext context, ZoneBackOff& backOff)
        : m_Context(std::move(context)), m_Settings(m_Context.settings), m_BackOff(backOff), m_Log(m_Context.LogLines())
    {
    }

    // One run over the context's queue (nothing when Enable_Antispam is off),
    // passing over the mails it holds.
    void Run();

private:
    // Decides on one unchecked message and acts on it; true when it was
    // deleted (mode 2).
    bool Check(cMessage& message);
    // The first listing of the message's header addresses; the zones are
    // tested at the first mail that has addresses to ask, not before.
    std::optional<BlacklistZones::Listing> FindListing(const cMessage& message);
    void ActOnSpam(cMessage& message);
    void TagSubject(cMessage& message);

    CheckContext m_Context;
    // The check only reads the settings.
    const Zelmor_Configuration& m_Settings;
    ZoneBackOff& m_BackOff;
    CheckContext::Lines m_Log;
    std::optional<BlacklistZones> m_Zones; // tested at first use
};
