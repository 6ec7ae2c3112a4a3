/*
 * Copies each queued message that is not archived yet into the archive folder picked by the mode,
 * then marks it and stores it back in the queue. Run checks the settings and normalises the folder
 * once, then passes each eligible message through the held-mail check, which calls Archive.
 * Archive builds the target with TargetFolder, creates that folder, copies the message and sets
 * the mark only when the copy succeeded.
 */
#include "ZelmorSrv/archive/MailArchive.h"

#include "common/ktFormat.h"
#include "common/ktUtil.h"
#include "message/HeldMail.h"
#include "message/cMessage.h"
#include "message/cMessageQueue.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// A folder setting shorter than this switches the archive off.
constexpr std::size_t kMinFolderLength = 3;

// `folder` ending with one "/", every "//" made one.
std::string Normalised(std::string folder)
{
    // The slash is appended before the slashes are collapsed, so both "a//" and "a" end as "a/".
    if (!folder.ends_with('/'))
        folder += '/';
    std::string single;
    for (const char c : folder)
        if (c != '/' || !single.ends_with('/'))
            single += c;
    return single;
}

} // namespace

std::string MailArchive::SubfolderName(const std::string& account)
{
    std::string name = MakeSafeFileName(account);
    // A name of dots alone, such as "..", becomes "--" and so cannot climb out of the archive
    // folder; an empty name also passes all_of and stays empty.
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; }))
        std::replace(name.begin(), name.end(), '.', '-');
    return name;
}

std::string MailArchive::TargetFolder(const std::string& folder, int mode, const std::tm& local,
                                      const std::string& account)
{
    char date[40];
    switch (mode) {
    case kArchivePerDay:
        // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; 40 bytes leave room
        // for any int year.
        std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        return folder + date;
    case kArchivePerMonth:
        std::snprintf(date, sizeof date, "%04d%02d", local.tm_year + 1900, local.tm_mon + 1);
        return folder + date;
    case kArchivePerAccount:
        return folder + SubfolderName(account);
    default:
        return folder;
    }
}

void MailArchive::Run()
{
    cMessageQueue& queue = m_Context.queue;
    const int mode = m_Settings.ArchiveMode;
    // These checks come before the log line, so a switched-off archive or an empty queue logs
    // nothing.
    if (mode <= kArchiveOff || mode > kArchivePerAccount || m_Settings.ArchiveFolder.size() < kMinFolderLength ||
        queue.empty())
        return;
    m_Log(FormatResourceString(TextId::Archiving));
    const std::string folder = Normalised(m_Settings.ArchiveFolder);
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::unique_ptr<cMessage> message = queue.Load(i);
        // Already archived mail, and spam when the setting asks, is skipped without going through
        // the held-mail check.
        if (message->m_bArchived || (m_Settings.ArchiveDontArchiveSpam && message->m_bSpam))
            continue;
        m_Context.held.Check(*message, TextId::CheckNameArchive, m_Log, [&] { Archive(queue, i, *message, folder); });
    }
}

void MailArchive::Archive(cMessageQueue& queue, std::size_t index, cMessage& message, const std::string& folder)
{
    const std::time_t now = m_Context.now();
    std::tm local{};
    localtime_r(&now, &local);
    const std::string target = TargetFolder(folder, m_Settings.ArchiveMode, local, message.m_AccountName);
    std::error_code exists; // a folder there already, or one that cannot be made: the copy tells
    std::filesystem::create_directory(target, exists);
    // A file of the mail's name that another mail left (a daily counter
    // that began again) stays; this mail then takes a numbered name.
    const std::string failure = message.CopyToFolder(target, "eml", cMessage::NameTaken::NumberedName);
    if (!failure.empty()) {
        const std::string text = FormatResourceString(TextId::ArchiveCopyFailed, message.GetFileName().c_str(),
                                                      message.m_Subject.c_str(), target.c_str(), failure.c_str());
        m_Log(text);
        m_Context.Warn(text);
        return;
    }
    // The mark is set only after a successful copy, and Store writes it to the queue entry so a
    // later cycle skips this mail.
    message.m_bArchived = true;
    queue.Store(index, message);
}
