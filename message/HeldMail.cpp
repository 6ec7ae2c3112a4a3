/*
 * Runs one queue check on a mail that is not held; an exception from the check holds the mail's
 * file name and logs the check, the mail, its subject and the reason.
 */
#include "message/HeldMail.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "message/cMessage.h"

#include <exception>

using resources::TextId;

bool HeldMail::Check(const cMessage& message, TextId checkName, const Log& log, const std::function<void()>& check)
{
    // Taken before the check, which may change the mail before it fails.
    const std::string name = message.GetFileName();
    if (Holds(name))
        return false;
    // Copied before the check too, so the log shows the subject the mail had when the check began.
    const std::string subject = message.m_Subject;
    std::string reason;
    try {
        check();
        return true;
    } catch (const ktException& e) {
        reason = e.GetText();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    Hold(name);
    log(FormatResourceString(TextId::MailHeld, FormatResourceString(checkName).c_str(), name.c_str(), subject.c_str(),
                             reason.c_str()));
    return false;
}
