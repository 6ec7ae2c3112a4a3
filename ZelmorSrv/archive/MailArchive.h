#pragma once
// The archive of a mail cycle: a copy of every queued message that is not
// archived yet, as its file name with ".eml" for ".msg", in the archive folder
// (ArchiveFolder) by ArchiveMode:
//   1  the folder itself
//   2  a folder per day below it ("YYYYMMDD", local time of archiving)
//   3  a folder per month below it ("YYYYMM")
//   4  a folder per mail account below it (the account's display name made
//      safe for a file name)
// 0 or less, and values above 4, which the settings sheet never stores,
// archive nothing; so does a folder setting of fewer than 3 characters.
// With ArchiveDontArchiveSpam, mail the spam check found to be spam is left
// out. A file already in the target folder is never overwritten: one with
// the mail's bytes is its copy (a try cut short by a crash before the mark
// was kept), one with other bytes is another mail's of the same name (the
// daily counter of the message names began again), and the copy then takes
// the first free numbered name, "<name>-2.eml" and on.
//
// Marks: a message gets the archived mark only when its copy is in the target
// folder. A rewrite of the message file clears the mark (cMessage.h), so a
// changed mail is archived again.
//
// A failed copy (a full disk, a share that is not mounted, no permission)
// does not stop the mail: the archive is a copy, not the delivery, and a
// failing archive folder must not hold back all mail. The mail goes on to
// delivery in the same cycle without an archive copy; a line in the log and,
// with Enable_Eventlog (the context's warning sink), a warning event name the
// mail, its subject, the target folder and why. The mail stays unmarked, so
// only a mail that is still queued at a later cycle (one whose delivery
// failed) is tried again.
//
// Hostile input: the account's display name and the message file name come
// from the settings and the service; the display name can never name a folder
// outside the archive folder (SubfolderName).
//
// Threads: the service thread. Never throws for a copy; a message whose queue
// entry cannot be stored is held for the rest of the cycle (HeldMail.h), and a
// message the queue cannot load throws ktException out of Run.

#include "ZelmorSrv/checks/CheckContext.h"

#include <cstddef>
#include <ctime>
#include <string>

class cMessage;
class cMessageQueue;

class MailArchive {
public:
    // The day of archiving is the context's clock in local time.
    explicit MailArchive(CheckContext context)
        : m_Context(std::move(context)), m_Settings(m_Context.settings), m_Log(m_Context.LogLines())
    {
    }

    // One run over the context's queue, passing over the mails it holds.
    void Run();

    // The folder a message goes to: `folder` (ending with "/") for mode 1,
    // with the day or month of `local`, or the account's folder below it.
    static std::string TargetFolder(const std::string& folder, int mode, const std::tm& local,
                                    const std::string& account);
    // The account's display name as one folder name: MakeSafeFileName, and a
    // name of dots alone has them as "-" (never "." or "..").
    static std::string SubfolderName(const std::string& account);

private:
    // Copies the loaded `message` at `index` into its folder below `folder`
    // and marks it archived.
    void Archive(cMessageQueue& queue, std::size_t index, cMessage& message, const std::string& folder);

    CheckContext m_Context;
    // The archive only reads the settings.
    const Zelmor_Configuration& m_Settings;
    CheckContext::Lines m_Log;
};
