// The in-place rewrites of a message file and the header look-up of delivery.
//
// Every rewrite moves the file aside as its name plus ".old" and builds the
// new file from that copy; the old file goes only after the new one is
// complete and on disk. Any failure on the way puts the old file back, so the
// mail is never lost and never left half written.
//
// Hostile input: the file holds received mail; lines are read with
// ktLineReader and only compared, never used as paths or formats.

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktText.h"
#include "message/HeaderAnalysis.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kOldSuffix = ".old";
constexpr mode_t kFileMode = 0600;
// Waits after the failed tries of a guarded step; it is tried once per wait.
constexpr platform::Millis kGuardedWaits[] = {1, 1000, 1000};
// Block size of the byte copy of WrapAsAttachment.
constexpr std::size_t kWrapBlock = 8192;
// Mail from this provider's mailer may carry an empty line inside its header.
constexpr std::string_view kSplitHeaderDomain = "@splitmail.example";

using platform::FailedStep;
using platform::FileStatus;
using platform::FileStep;
using platform::UniqueFd;

// Runs a file step (returning its FileStatus) once, or for a guarded step up
// to three times with the waits above. Throws ktException with `text` (a
// single try adds the reason).
template <class Step> void RunFileStep(bool guarded, const std::string& text, Step step)
{
    if (!guarded) {
        if (const FileStatus done = step(); !done)
            throw ktException(text + ": " + done.text, done.error);
        return;
    }
    for (platform::Millis wait : kGuardedWaits) {
        if (step())
            return;
        TheMessageStore().Clock().Sleep(wait);
    }
    throw ktException(text);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Calls `handle` for every line of the file. The empty text of the
// end-of-file read is no line of the mail: passed on, it would add an empty
// line to the mail at every rewrite.
template <class Handle> void ForEachLine(ktLineReader& reader, Handle handle)
{
    std::string line;
    while (reader.ReadLine(line))
        handle(line);
}

// The members that a rewrite rebuilds, kept to be put back when it fails.
struct AnalysisSnapshot {
    explicit AnalysisSnapshot(const cMessage& m)
        : bDistribute(m.m_bDistribute), ForwardAllTo(m.m_ForwardAllTo), MessageId(m.m_MessageId), XMailer(m.m_XMailer),
          Recipients(m.m_Recipients), Sender(m.m_Sender), FromText(m.m_FromText), Subject(m.m_Subject),
          AttachmentNames(m.m_AttachmentNames), ToText(m.m_ToText), HeaderAddresses(m.m_HeaderAddresses),
          bArchived(m.m_bArchived), bSpamChecked(m.m_bSpamChecked), bVirusChecked(m.m_bVirusChecked),
          bOriginalToAdded(m.m_bOriginalToAdded), bEightBitText(m.m_bEightBitText), Analysis(m.m_Analysis)
    {
    }

    // The id the message was given (cleaned up, or its file name) stays
    // while the new text carries the same id as the old one.
    void KeepIdForm(cMessage& m) const
    {
        if (CleanMessageId(m.m_MessageId) == CleanMessageId(MessageId))
            m.m_MessageId = MessageId;
    }

    // The marks of the steps that already ran on this mail.
    void KeepStepMarks(cMessage& m) const
    {
        m.m_bSpamChecked = bSpamChecked;
        m.m_bVirusChecked = bVirusChecked;
        m.m_bOriginalToAdded = bOriginalToAdded;
    }

    void PutBack(cMessage& m) const
    {
        m.m_bDistribute = bDistribute;
        m.m_ForwardAllTo = ForwardAllTo;
        m.m_MessageId = MessageId;
        m.m_XMailer = XMailer;
        m.m_Recipients = Recipients;
        m.m_Sender = Sender;
        m.m_FromText = FromText;
        m.m_Subject = Subject;
        m.m_AttachmentNames = AttachmentNames;
        m.m_ToText = ToText;
        m.m_HeaderAddresses = HeaderAddresses;
        m.m_bArchived = bArchived;
        KeepStepMarks(m);
        m.m_bEightBitText = bEightBitText;
        m.m_Analysis = Analysis;
        // The lines of the failed rewrite must never reach the restored file.
        m.m_LineBuffer.clear();
        m.m_nBufferedBytes = 0;
    }

    bool bDistribute;
    std::string ForwardAllTo, MessageId, XMailer, Recipients, Sender, FromText, Subject, AttachmentNames, ToText;
    std::vector<std::string> HeaderAddresses;
    bool bArchived, bSpamChecked, bVirusChecked, bOriginalToAdded, bEightBitText;
    HeaderAnalysisState Analysis;
};

// Renames `from` over `to` (rename).
FileStatus Rename(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? FileStatus{} : FailedStep(FileStep::Rename);
}

// Copies the whole of `in` to `out` in blocks.
FileStatus CopyBlocks(int in, int out)
{
    std::string block(kWrapBlock, '\0');
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FailedStep(FileStep::Read);
        if (n == 0)
            return {};
        if (FileStatus written = platform::WriteAll(out, std::string_view(block.data(), static_cast<std::size_t>(n)));
            !written)
            return written;
    }
}

// The parts of an encoded word "=?charset?encoding?text?=" at the start of
// `subject`, and what follows it; false when the subject has another shape.
struct EncodedWord {
    std::string_view charset, encoding, text, rest;
};

bool SplitEncodedWord(std::string_view subject, EncodedWord& word)
{
    if (!subject.starts_with("=?"))
        return false;
    const std::size_t charsetEnd = subject.find('?', 2);
    if (charsetEnd == std::string_view::npos)
        return false;
    const std::size_t encodingEnd = subject.find('?', charsetEnd + 1);
    if (encodingEnd == std::string_view::npos)
        return false;
    const std::size_t textEnd = subject.find("?=", encodingEnd + 1);
    if (textEnd == std::string_view::npos)
        return false;
    word.charset = subject.substr(2, charsetEnd - 2);
    word.encoding = subject.substr(charsetEnd + 1, encodingEnd - charsetEnd - 1);
    word.text = subject.substr(encodingEnd + 1, textEnd - encodingEnd - 1);
    word.rest = subject.substr(textEnd + 2);
    return true;
}

// "name: value" as one header line: a CR or LF in the value would start a
// line of its own (a value may come from mail text), so each becomes a blank.
std::string OneHeaderLine(std::string_view name, std::string_view value)
{
    std::string line(name);
    line += ": ";
    line += value;
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(name.size()), line.end(), '\r', ' ');
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(name.size()), line.end(), '\n', ' ');
    return line;
}

// The name of the field that `line` starts, in capitals, blanks before the
// colon allowed (an old form that mail programs still read); "" for a
// continuation line or a line that starts no field.
std::string FieldNameOf(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string name(line.substr(0, colon));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    return HeaderNameOf(name + ":");
}

bool StartsHeaderNamed(const std::string& line, std::string_view upperPrefix)
{
    const std::string_view text = TrimLeadingWhiteSpace(line);
    return !text.empty() && ToUpperAscii(text).starts_with(upperPrefix);
}

} // namespace

void cMessage::RestoreLeftoverOldFile(Retries retries)
{
    const std::string path = FilePath();
    const std::string oldPath = path + std::string(kOldSuffix);
    // A ".old" beside a name this message took new belongs to another mail.
    if (!m_bMayHaveLeftOldFile || !Exists(oldPath))
        return;
    // The old file is the complete mail from before the rewrite that died;
    // the message file beside it may be half written.
    RunFileStep(retries == Retries::Guarded,
                "ERROR restoring " + m_FileName + std::string(kOldSuffix) + " to " + m_FileName,
                [&] { return Rename(oldPath, path); });
    m_bFileCreated = true;
}

void cMessage::ReplaceKeepingOld(Retries retries, const std::function<void(const std::string& oldName)>& writeNew)
{
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    // Put a leftover back before the buffered lines are appended to the file.
    RestoreLeftoverOldFile(retries);
    Flush();
    const bool guarded = retries == Retries::Guarded;
    const std::string path = FilePath();
    const std::string oldName = m_FileName + std::string(kOldSuffix);
    const std::string oldPath = path + std::string(kOldSuffix);
    // Never over an existing ".old": it may hold another mail.
    RunFileStep(guarded, "ERROR renaming " + m_FileName + " to " + oldName,
                [&] { return platform::RenameNoReplace(path, oldPath); });

    const AnalysisSnapshot before(*this);
    try {
        writeNew(oldPath);
        SyncMessageFiles({m_FileName});
    } catch (...) {
        before.PutBack(*this);
        if (const FileStatus restored = Rename(oldPath, path); !restored) {
            // Keep the old file: the next rewrite or transfer puts it back.
            m_bMayHaveLeftOldFile = true;
            throw ktException(FormatString("Rewrite of %s failed; the mail stays in %s (%s)", m_FileName.c_str(),
                                           oldName.c_str(), restored.text.c_str()));
        }
        throw;
    }
    m_bArchived = false;
    if (m_bCompacted)
        Compact(); // the new text is complete: the re-feed's parse state goes again
    if (::unlink(oldPath.c_str()) != 0)
        throw ktException("ERROR - failed deleting " + oldName + " !");
}

void cMessage::RewriteInPlace(Retries retries, const std::function<void(ktLineReader& old)>& feed)
{
    ReplaceKeepingOld(retries, [&](const std::string& oldPath) {
        const AnalysisSnapshot marks(*this);
        TruncateAndReset();
        marks.KeepStepMarks(*this);
        ktLineReader old;
        RunFileStep(
            retries == Retries::Guarded, "ERROR opening " + m_FileName + std::string(kOldSuffix) + " for reading", [&] {
                return old.Open(oldPath, ktLineReader::Content::Bytes) ? FileStatus{} : FailedStep(FileStep::Open);
            });
        feed(old);
        old.Close();
        Flush();
        marks.KeepIdForm(*this);
    });
}

void cMessage::PassLine(std::string line)
{
    line += '\n';
    AddData(line);
}

std::string cMessage::GetHeaderValue(const std::string& name)
{
    Flush();
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    ktLineReader reader;
    if (!reader.Open(FilePath(), ktLineReader::Content::Bytes))
        throw ktException::FromTable(TextId::MessageFileNotOpened, m_FileName.c_str());
    const std::string key = ToLowerAscii(name) + ":";
    std::string value;
    std::string line;
    bool more;
    do {
        more = reader.ReadLine(line);
        if (TrimWhiteSpace(line).empty())
            break;
        if (ToLowerAscii(line).starts_with(key))
            value = line.substr(line.find(':') + 1);
    } while (more);
    return value;
}

void cMessage::SetHeader(const std::string& name, const std::string& value)
{
    const std::string newLine = OneHeaderLine(name, value);
    RewriteField(name, &newLine);
}

bool cMessage::RemoveHeader(const std::string& name)
{
    bool found = false;
    ForEachHeaderLine([&](std::string_view line) { found = found || EqualsNoCase(FieldNameOf(line), name); });
    if (found)
        RewriteField(name, nullptr);
    return found;
}

void cMessage::RewriteField(const std::string& name, const std::string* newLine)
{
    RewriteInPlace(Retries::Guarded, [&](ktLineReader& old) {
        bool inHeader = true;
        bool written = newLine == nullptr;
        std::string current;
        ForEachLine(old, [&](const std::string& line) {
            if (line.empty())
                inHeader = false;
            if (inHeader) {
                std::string lineName = FieldNameOf(line);
                if (!lineName.empty())
                    current = std::move(lineName);
                if (EqualsNoCase(current, name)) {
                    // The first line of the first occurrence becomes the new
                    // line; its continuations and later occurrences go.
                    if (!written)
                        PassLine(*newLine);
                    written = true;
                    return;
                }
            }
            if (!written && line.empty()) {
                PassLine(*newLine);
                written = true;
            }
            PassLine(line);
        });
        if (!written)
            PassLine(*newLine); // the header never ended
    });
}

void cMessage::ReplaceHeader(const std::string& name, const std::string& value)
{
    const std::string newLine = OneHeaderLine(name, value);
    const std::string key = ToUpperAscii(name) + ": ";
    RewriteInPlace(Retries::Guarded, [&](ktLineReader& old) {
        bool written = false;
        ForEachLine(old, [&](const std::string& line) {
            if (!written) {
                if (line.empty()) {
                    PassLine(newLine);
                    written = true;
                } else if (ToUpperAscii(TrimWhiteSpace(line)).find(key) != std::string::npos) {
                    PassLine(newLine);
                    written = true;
                    return;
                }
            }
            PassLine(line);
        });
        if (!written)
            PassLine(newLine); // the header never ended
    });
}

void cMessage::SetHeaderLine(std::string_view upperPrefix, const std::string& newLine)
{
    RewriteInPlace(Retries::Once, [&](ktLineReader& old) {
        bool inHeader = true;
        bool found = false;
        bool dropContinuation = false;
        ForEachLine(old, [&](const std::string& line) {
            if (inHeader && TrimWhiteSpace(line).empty()) {
                inHeader = false;
                if (!found)
                    PassLine(newLine);
            } else if (inHeader && StartsHeaderNamed(line, upperPrefix)) {
                PassLine(newLine);
                found = true;
                dropContinuation = true;
                return;
            } else if (inHeader && dropContinuation) {
                if (HeaderNameOf(line).empty())
                    return;
                dropContinuation = false;
            }
            PassLine(line);
        });
        if (inHeader && !found)
            PassLine(newLine); // the header never ended
    });
}

void cMessage::SetSubject(const std::string& subject)
{
    SetHeaderLine("SUBJECT:", OneHeaderLine("Subject", subject));
}

void cMessage::PrefixSubject(const std::string& tag)
{
    // Without the blank the analysis puts after each subject line it gathers.
    const std::string subject(TrimWhiteSpace(m_Subject));
    EncodedWord word;
    if (!SplitEncodedWord(subject, word)) {
        SetSubject(subject.empty() ? tag : tag + " " + subject);
        return;
    }
    // An empty encoded word first, so that the tag stands apart from the
    // encoded text; whatever followed the first encoded word is kept.
    const std::string charset(word.charset), encoding(word.encoding);
    SetSubject("=?" + charset + "?" + encoding + "?\?= " + tag + " =?" + charset + "?" + encoding + "?" +
               std::string(word.text) + "?=" + std::string(word.rest));
}

std::string cMessage::OwnMessageId(const std::string& domain) const
{
    return "<" + m_FileName + "@" + domain + ">";
}

void cMessage::SetMessageIdToFileName(const std::string& domain)
{
    m_MessageId = OwnMessageId(domain);
    SetHeaderLine("MESSAGE-ID:", OneHeaderLine("Message-ID", m_MessageId));
}

void cMessage::RepairSplitHeader()
{
    if (m_Sender.find(kSplitHeaderDomain) == std::string::npos)
        return;
    const auto splitBefore = [](const std::string& line) {
        return line.find("MIME-Version:") != std::string::npos || line.find("Thread-Topic:") != std::string::npos;
    };
    RewriteInPlace(Retries::Once, [&](ktLineReader& old) {
        // A blank line right after a split-before line is held until the next
        // line shows whether it splits the header ("Thread-Index:" follows,
        // and it is left out) or is a line of the mail (passed).
        std::string previous;
        std::optional<std::string> held;
        ForEachLine(old, [&](const std::string& line) {
            const bool hold = splitBefore(previous) && TrimWhiteSpace(line).empty();
            if (held && line.find("Thread-Index:") == std::string::npos)
                PassLine(*held);
            held.reset();
            previous = line;
            if (hold)
                held = line;
            else
                PassLine(line);
        });
        if (held)
            PassLine(*held);
    });
}

void cMessage::RefeedFile()
{
    RewriteInPlace(Retries::Once,
                   [&](ktLineReader& old) { ForEachLine(old, [&](const std::string& line) { PassLine(line); }); });
}

void cMessage::WrapAsAttachment(const std::string& head, const std::string& boundary)
{
    ReplaceKeepingOld(Retries::Once, [&](const std::string& oldPath) {
        UniqueFd in(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.Valid())
            throw ktException("ERROR opening " + m_FileName + std::string(kOldSuffix) +
                              " for reading: " + platform::ErrnoText());
        UniqueFd out(::open(FilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
        if (!out.Valid())
            throw ktException::FromTable(TextId::MessageFileNotOpened, m_FileName.c_str());
        const std::string closing = "\r\n--" + boundary + "--";
        m_bEightBitText = m_bEightBitText || AnyEightBitByte(head) || AnyEightBitByte(closing);
        FileStatus written = platform::WriteAll(out.Get(), head);
        if (written)
            written = CopyBlocks(in.Get(), out.Get());
        if (written)
            written = platform::WriteAll(out.Get(), closing);
        if (written && ::close(out.Release()) != 0)
            written = FailedStep(FileStep::Write);
        if (!written)
            throw ktException(
                FormatString("Messagefile %s could not be written: %s", m_FileName.c_str(), written.text.c_str()),
                written.error);
    });
}
