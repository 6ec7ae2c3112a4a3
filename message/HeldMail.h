#pragma once
// The queued mails held back for the rest of one mail cycle. A check of the
// queue (virus check, spam check, archive) that fails on one mail (its file
// cannot be read or rewritten, its queue entry cannot be stored) holds that
// mail, logs which mail, which check and why, and goes on with the others;
// the later checks pass a held mail over and delivery leaves it queued. The
// holds live in memory only, never in the queue file: the next cycle checks a
// held mail again from the start.
//
// Threads: the service thread, inside a mail cycle.

#include "resources/TextId.h"

#include <functional>
#include <set>
#include <string>

class cMessage;

class HeldMail {
public:
    using Log = std::function<void(const std::string&)>;

    // Holds the mail of the message file `name` (cMessage::GetFileName).
    void Hold(const std::string& name) { m_Names.insert(name); }
    bool Holds(const std::string& name) const { return m_Names.contains(name); }
    const std::set<std::string>& Names() const { return m_Names; }
    // A new cycle: nothing is held.
    void Clear() { m_Names.clear(); }

    // Runs the `check` named `checkName` on the loaded queued `message`,
    // unless the mail is held. A check that throws (ktException or
    // std::exception) holds the mail and logs it with `log`. True when the
    // check ran to its end.
    bool Check(const cMessage& message, resources::TextId checkName, const Log& log,
               const std::function<void()>& check);

private:
    std::set<std::string> m_Names;
};
