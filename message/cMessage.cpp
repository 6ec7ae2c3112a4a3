#include "message/cMessage.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktText.h"
#include "common/ktUtil.h"
#include "message/MessageStore.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr mode_t kFileMode = 0600;
// Waits between the four tries of a flush's open.
constexpr platform::Millis kOpenRetryWaits[] = {1, 100, 500};
// Tries of the presence test and the wait between them.
constexpr int kPresenceTries = 4;
constexpr platform::Millis kPresenceWait = 1000;
// Taken names passed over when the first write of a file finds its name taken.
constexpr int kMaxNameRetries = 1000;
constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr std::string_view kVoicemail = "voicemail.wav";
constexpr std::string_view kVoice = "voice.wav";

using platform::FailedStep;
using platform::FileStatus;
using platform::FileStep;
using platform::UniqueFd;
using platform::WriteAll;

// Closes the descriptor now; a Write failure when the close reports an error.
FileStatus CloseChecked(UniqueFd& fd)
{
    const int raw = fd.Release();
    return raw < 0 || ::close(raw) == 0 ? FileStatus{} : FailedStep(FileStep::Write);
}

// What CopyToNewFile does with a partial file already at the target's name.
enum class PartialThere {
    Refuse,  // a Create failure with EEXIST: it may be a file still being written
    Replace, // it is what a copy that a crash cut short left (one writer per name)
};

// Copies `source` to a new file `target`; an existing target is left as it
// is (a Create or Rename failure with EEXIST). The copy is written under the
// target's name plus the partial suffix and gets the target's name only once
// it is whole, so a crash never leaves half a copy under that name.
FileStatus CopyToNewFile(const std::string& source, const std::string& target, PartialThere there)
{
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return FailedStep(FileStep::Open);
    const std::string partial = target + std::string(cMessage::kPartialSuffix);
    constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    UniqueFd out(::open(partial.c_str(), kCreateFlags, kFileMode));
    if (!out.Valid() && errno == EEXIST && there == PartialThere::Replace && ::unlink(partial.c_str()) == 0)
        out = UniqueFd(::open(partial.c_str(), kCreateFlags, kFileMode));
    if (!out.Valid())
        return FailedStep(FileStep::Create);
    FileStatus copied;
    std::string block(kCopyBlock, '\0');
    for (;;) {
        const ssize_t n = ::read(in.Get(), block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            copied = n < 0 ? FailedStep(FileStep::Read) : CloseChecked(out);
            break;
        }
        if (copied = WriteAll(out.Get(), std::string_view(block.data(), static_cast<std::size_t>(n))); !copied)
            break;
    }
    if (copied)
        copied = platform::RenameNoReplace(partial, target);
    if (!copied)
        ::unlink(partial.c_str());
    return copied;
}

void ReplaceAll(std::string& text, std::string_view find, std::string_view replacement)
{
    std::size_t pos = 0;
    while ((pos = text.find(find, pos)) != std::string::npos) {
        text.replace(pos, find.size(), replacement);
        pos += replacement.size();
    }
}

// Every "voice...wav" name gets a date stamp taken when it is replaced.
void StampVoiceName(std::string& line, std::string_view find, std::string_view stem)
{
    std::size_t pos = 0;
    while ((pos = line.find(find, pos)) != std::string::npos) {
        const std::string stamped = std::string(stem) + GetDateTimeStamp() + ".wav";
        line.replace(pos, find.size(), stamped);
        pos += stamped.size();
    }
}

bool KeptInPreamble(unsigned char c)
{
    return c == 13 || c == 10 || c == 7 || c == 8 || c == 9 || c == 11 || c == 12;
}

// True when an open that failed with `error` may work when tried again soon
// (descriptors or memory run short, a signal came); an unwritable or missing
// folder, a full disk or a read-only file system fail every try.
bool OpenMayWorkLater(int error)
{
    return error == EINTR || error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN ||
           error == EBUSY || error == ETXTBSY;
}

std::string FileNotOpenedText(const std::string& name)
{
    return FormatResourceString(TextId::MessageFileNotOpened, name.c_str());
}

// Writes the number of texts, then the texts: the first `most` of `texts`.
void WriteFirstTexts(ktArchive& archive, const std::vector<std::string>& texts, std::int32_t most)
{
    const std::size_t count = std::min<std::size_t>(texts.size(), static_cast<std::size_t>(most));
    archive.WriteInt(static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        archive.WriteText(texts[i]);
}

// Reads what WriteFirstTexts wrote; a count below 0 or above `most` is damage
// (ktException naming `what`).
std::vector<std::string> ReadTexts(ktArchive& archive, std::int32_t most, const char* what)
{
    const std::int32_t count = archive.ReadInt();
    if (count < 0 || count > most)
        throw ktException(FormatString("Queued message record with %d %s", count, what));
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count)); // at most `most`: a few hundred kilobytes
    for (std::int32_t i = 0; i < count; ++i)
        texts.push_back(archive.ReadText()); // a short record throws before memory runs out
    return texts;
}

} // namespace

bool AnyEightBitByte(std::string_view bytes)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    const auto wordAt = [&](std::size_t at) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, kWord);
        return word;
    };
    const std::size_t size = bytes.size();
    if (size < kWord) {
        std::uint64_t any = 0;
        for (const char c : bytes)
            any |= static_cast<unsigned char>(c);
        return (any & kHighBits) != 0;
    }
    // Four words at a time, each ORed into its own accumulator, so that the
    // loads do not wait for one another; the last word may overlap the one
    // before it.
    std::uint64_t seen[4] = {};
    std::size_t at = 0;
    for (; at + 4 * kWord <= size; at += 4 * kWord) {
        seen[0] |= wordAt(at);
        seen[1] |= wordAt(at + kWord);
        seen[2] |= wordAt(at + 2 * kWord);
        seen[3] |= wordAt(at + 3 * kWord);
    }
    for (; at + kWord <= size; at += kWord)
        seen[0] |= wordAt(at);
    seen[1] |= wordAt(size - kWord);
    return ((seen[0] | seen[1] | seen[2] | seen[3]) & kHighBits) != 0;
}

cMessage::cMessage()
{
    NewFileName();
}

cMessage::cMessage(NoFileName) {}

cMessage::cMessage(const cMessage& other)
{
    CopyContentFrom(other);
}

cMessage::~cMessage()
{
    try {
        Flush();
    } catch (const ktException&) {
        // Nobody is left to tell; callers flush before they let a message go.
    }
}

void cMessage::NewFileName()
{
    MessageStore& store = TheMessageStore();
    const std::lock_guard lock(store.MessageCounterLock);
    m_FileName = store.Counter().NextFileName();
}

void cMessage::CopyContentFrom(const cMessage& other)
{
    m_Reserved = other.m_Reserved;
    m_nType = other.m_nType;
    m_bDistribute = other.m_bDistribute;
    m_ForwardAllTo = other.m_ForwardAllTo;
    m_MessageId = other.m_MessageId;
    m_XMailer = other.m_XMailer;
    m_Recipients = other.m_Recipients;
    m_Sender = other.m_Sender;
    m_FromText = other.m_FromText;
    m_Subject = other.m_Subject;
    m_AttachmentNames = other.m_AttachmentNames;
    m_bDelete = other.m_bDelete;
    m_pAnalysisSettings = other.m_pAnalysisSettings;
    m_bInTransfer = other.m_bInTransfer;
    m_bDeliveryDone = other.m_bDeliveryDone;

    NewFileName();
    m_bFileCreated = false;
    m_bMayHaveLeftOldFile = false;
    for (int attempt = 0; attempt < kMaxNameRetries; ++attempt) {
        const FileStatus copied = CopyToNewFile(other.FilePath(), FilePath(), PartialThere::Refuse);
        if (copied) {
            m_bFileCreated = true;
            break;
        }
        if (copied.error != EEXIST)
            break; // a failed copy is ignored: the first flush creates the file
        NewFileName();
    }

    m_EnvelopeSender = other.m_EnvelopeSender;
    m_RecipientList = other.m_RecipientList;
    m_RelayError = other.m_RelayError;
    m_nRelayAttempts = other.m_nRelayAttempts;
    m_HeaderAddresses.clear();
    m_LineBuffer = other.m_LineBuffer;
    m_nBufferedBytes = other.m_nBufferedBytes;
    // The copy's feed goes on where the other's stands, without its parse texts.
    m_Analysis = {.m_bInHeader = other.m_Analysis.m_bInHeader,
                  .m_bInHeaderBlock = other.m_Analysis.m_bInHeaderBlock,
                  .m_bBlankLineInHeader = other.m_Analysis.m_bBlankLineInHeader};
    m_VirusName = other.m_VirusName;
    m_bSpam = other.m_bSpam;
    m_bVirusFound = other.m_bVirusFound;
    m_bRerouteUnknown = other.m_bRerouteUnknown;
    m_RerouteUnknownTo = other.m_RerouteUnknownTo;
    m_bSpamChecked = other.m_bSpamChecked;
    m_bVirusChecked = other.m_bVirusChecked;
    m_bOriginalToAdded = other.m_bOriginalToAdded;
    m_RuleRecipients = other.m_RuleRecipients;
    m_bEightBitText = other.m_bEightBitText;
    m_AccountName = other.m_AccountName;
    m_AccountServer = other.m_AccountServer;
    m_AccountUser = other.m_AccountUser;
    m_bTrustedSource = other.m_bTrustedSource;

    m_ToText.clear();
    m_bArchived = false;
}

void cMessage::DeleteFile()
{
    try {
        Flush();
    } catch (const ktException&) {
        // The file goes anyway.
    }
    if (m_bPartial) {
        ::unlink(StoredPath().c_str()); // the own name is not this message's yet
    } else {
        ::unlink(FilePath().c_str());
        ::unlink((FilePath() + ".old").c_str());
    }
    // Lines a failed flush left behind must not bring the file back later.
    m_LineBuffer.clear();
    m_nBufferedBytes = 0;
}

void cMessage::TruncateAndReset()
{
    Flush();
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    Flush();
    UniqueFd fd(::open(FilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
    if (!fd.Valid() || !CloseChecked(fd))
        throw ktException(FileNotOpenedText(m_FileName));
    m_bFileCreated = true;

    m_MessageId.clear();
    m_XMailer.clear();
    m_Recipients.clear();
    m_Sender.clear();
    m_FromText.clear();
    m_Subject.clear();
    m_AttachmentNames.clear();
    m_ToText.clear();
    m_Analysis = {};
    m_HeaderAddresses.clear();
    m_bEightBitText = false;
    m_bArchived = false;
    m_bSpamChecked = false;
    m_bVirusChecked = false;
    m_bOriginalToAdded = false;
}

void cMessage::AddData(std::string_view text)
{
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    if (text.find('\n') == std::string_view::npos) {
        FeedLine(text); // a text without a line feed is one line
        return;
    }
    std::size_t start = 0;
    for (;;) {
        if (InPlainBody())
            start += BufferBodyLines(text.substr(start));
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos)
            return;
        FeedLine(text.substr(start, lf - start));
        start = lf + 1;
    }
}

bool cMessage::InPlainBody() const
{
    return !m_Analysis.m_bInHeader && !m_Analysis.m_bInHeaderBlock && !m_Analysis.m_bInPreamble;
}

std::size_t cMessage::BufferBodyLines(std::string_view text)
{
    // The analysis of such a line looks only for a boundary delimiter, which
    // starts with "--" once every CR is gone: when the mail has boundaries, a
    // line whose first byte other than CR is '-' is left to FeedLine. FeedLine
    // would store every other line as it came, with a CR put before a bare
    // LF, so runs of lines ended by CR LF go to the buffer whole.
    const bool delimiters = !m_Analysis.m_Parse.m_Boundaries.Empty();
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t block = 0; // the start of the lines not buffered yet
    std::size_t start = 0; // the start of the next line
    std::size_t lines = 0; // lines in the block
    const auto bufferBlock = [&](std::size_t end, bool addCr) {
        const std::string_view bytes = text.substr(block, end - block);
        // One line feed counted per line, as FeedLine counts.
        const std::size_t counted = bytes.size() + (addCr ? 2 : 0) - lines;
        if (m_nBufferedBytes + counted > kFlushThreshold)
            WriteBuffered(true);
        m_bEightBitText = m_bEightBitText || AnyEightBitByte(bytes);
        m_LineBuffer.AppendLines(bytes, addCr, lines);
        m_nBufferedBytes += counted;
        lines = 0;
    };
    while (start < size) {
        const void* found = std::memchr(data + start, '\n', size - start);
        if (found == nullptr)
            break;
        const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (delimiters) {
            const std::size_t first = text.find_first_not_of('\r', start);
            if (first < lf && data[first] == '-')
                break;
        }
        ++lines;
        if (lf == start || data[lf - 1] != '\r') {
            bufferBlock(lf, true); // a bare LF: the line is stored with CR LF
            block = lf + 1;
        } else if (lf + 1 - block >= kBodyBlockBytes) {
            bufferBlock(lf + 1, false);
            block = lf + 1;
        }
        start = lf + 1;
    }
    if (start > block)
        bufferBlock(start, false);
    if (start > 0)
        m_Analysis.m_Line = {};
    return start;
}

void cMessage::FeedLine(std::string_view line)
{
    // Most lines are buffered as they came; the rare changes work on a copy.
    std::string copy;
    bool copied = false;
    const auto editable = [&]() -> std::string& {
        if (!copied) {
            copy.assign(line);
            copied = true;
        }
        return copy;
    };
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    m_Analysis.m_Line = {};
    AnalyseOneLine(line);

    const HeaderAnalysisSettings& settings = *m_pAnalysisSettings;
    const HeaderAnalysisState::LineFlags& flags = m_Analysis.m_Line;
    if (m_Analysis.m_bInPreamble && settings.m_bReplaceInvalidchars) {
        const auto invalid = [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return (b < 32 || b >= 128) && !KeptInPreamble(b);
        };
        if (std::any_of(line.begin(), line.end(), invalid)) {
            std::string& text = editable();
            text.resize(line.size()); // the copy may still hold the CR taken off above
            std::replace_if(text.begin(), text.end(), invalid, '?');
            line = text;
        }
    }
    if (flags.m_bLineHasAttachmentName) {
        std::string& text = editable();
        text.resize(line.size());
        StampVoiceName(text, kVoicemail, "voicemail");
        StampVoiceName(text, kVoice, "voice");
        line = text;
    }
    if ((flags.m_bLineIsReadReceipt && settings.m_bRemoveReadReceiptRequests) ||
        (flags.m_bLineIsSensitivity && settings.m_bRemoveSensitivity) || flags.m_bLineIsReferencesContinuation)
        return;

    if (m_nBufferedBytes + line.size() + 1 > kFlushThreshold)
        WriteBuffered(true);
    if (flags.m_bLineIsFrom) {
        std::string& text = editable();
        text.resize(line.size());
        ReplaceAll(text, "<>", "");
        ReplaceAll(text, "\"\"", "");
        line = text;
    }
    m_nBufferedBytes += line.size() + 1;
    m_bEightBitText = m_bEightBitText || AnyEightBitByte(line);
    m_LineBuffer.Append(line);
}

int cMessage::OpenForAppend()
{
    for (int renamed = 0;; ++renamed) {
        const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (m_bFileCreated ? 0 : O_EXCL);
        const int fd = ::open(StoredPath().c_str(), flags, kFileMode);
        if (fd >= 0 || m_bFileCreated || errno != EEXIST || renamed >= kMaxNameRetries)
            return fd;
        NewFileName(); // never append to a file that another mail left under this name
    }
}

void cMessage::ReserveText(long long bytes)
{
    if (bytes > 0)
        m_LineBuffer.Reserve(std::min(static_cast<std::size_t>(bytes), kFlushThreshold));
}

void cMessage::Flush()
{
    WriteBuffered(false);
}

void cMessage::WriteBuffered(bool keepBuffer, UniqueFd* written)
{
    if (m_LineBuffer.empty())
        return;
    platform::Clock& clock = TheMessageStore().Clock();
    const bool creates = !m_bFileCreated; // the open creates the file, empty (O_EXCL)
    int raw = OpenForAppend();
    for (platform::Millis wait : kOpenRetryWaits) {
        if (raw >= 0 || !OpenMayWorkLater(errno))
            break;
        clock.Sleep(wait);
        raw = OpenForAppend();
    }
    UniqueFd fd(raw);
    if (!fd.Valid()) {
        const int error = errno;
        throw ktFileError(FileNotOpenedText(m_FileName), error);
    }
    m_bFileCreated = true;

    const std::string& data = m_LineBuffer.Bytes();
    struct stat before {};
    const bool sized = creates || ::fstat(fd.Get(), &before) == 0;
    FileStatus stored = WriteAll(fd.Get(), data);
    if (stored && written)
        written->Reset(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0)); // none when it fails: the caller opens by name
    if (stored)
        stored = CloseChecked(fd);
    if (!stored) {
        if (written)
            written->Reset();
        // Take back a partial write so the next flush does not double lines.
        if (sized)
            ::truncate(StoredPath().c_str(), before.st_size);
        throw ktFileError(FormatString("Messagefile %s could not be written", m_FileName.c_str()), stored);
    }
    if (keepBuffer)
        m_LineBuffer.Reuse();
    else
        m_LineBuffer.clear();
    m_nBufferedBytes = 0;
}

std::string cMessage::FilePath() const
{
    return TheMessageStore().PathOf(m_FileName);
}

std::string cMessage::StoredPath() const
{
    return m_bPartial ? FilePath() + std::string(kPartialSuffix) : FilePath();
}

void cMessage::ReceiveUnderPartialName()
{
    m_bPartial = true;
}

void cMessage::MarkComplete(UniqueFd* written)
{
    WriteBuffered(false, written);
    if (m_bPartial && m_bFileCreated)
        RenameToOwnName(StoredPath());
    m_bPartial = false;
}

void cMessage::RenameToOwnName(const std::string& from, const std::function<void(const std::string&)>& beforeRename)
{
    for (int renamed = 0;; ++renamed) {
        if (beforeRename)
            beforeRename(m_FileName);
        const FileStatus moved = platform::RenameNoReplace(from, FilePath());
        if (moved)
            return;
        if (moved.error != EEXIST || renamed >= kMaxNameRetries)
            throw ktFileError(
                FormatString("Messagefile %s could not be renamed to %s", from.c_str(), m_FileName.c_str()), moved);
        NewFileName(); // a file another mail left under this name stays its own
    }
}

void cMessage::AdoptFile(const std::string& path, const std::function<void(const std::string&)>& beforeRename)
{
    RenameToOwnName(path, beforeRename);
    m_bFileCreated = true;
    m_bPartial = false;
    AnalyseStoredFile();
    Compact();
}

void cMessage::AnalyseStoredFile()
{
    ktLineReader reader;
    if (!reader.Open(FilePath(), ktLineReader::Content::Bytes))
        throw ktException(FileNotOpenedText(m_FileName));
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    std::string line;
    while (reader.ReadLine(line)) { // the empty read at the end is no line of the file
        m_Analysis.m_Line = {};
        AnalyseOneLine(line);
        m_bEightBitText = m_bEightBitText || AnyEightBitByte(line);
    }
}

void cMessage::RecoverFindings()
{
    // A message of its own takes the analysis, so that only the findings
    // reach this one.
    cMessage analysed{NoFileName{}};
    analysed.m_FileName = m_FileName;
    analysed.m_pAnalysisSettings = m_pAnalysisSettings;
    analysed.m_bTrustedSource = m_bTrustedSource;
    analysed.AnalyseStoredFile();
    m_HeaderAddresses = std::move(analysed.m_HeaderAddresses);
    m_XMailer = std::move(analysed.m_XMailer);
    m_ToText = std::move(analysed.m_ToText);
    m_bEightBitText = analysed.m_bEightBitText;
    m_bLoadedWithoutFindings = false;
    Compact();
}

void cMessage::Compact()
{
    HeaderAnalysisState::Parse released; // takes the parse texts' memory with it
    std::swap(m_Analysis.m_Parse, released);
    for (std::string* text :
         {&m_Reserved, &m_ForwardAllTo, &m_MessageId, &m_XMailer, &m_Recipients, &m_Sender, &m_FromText, &m_Subject,
          &m_AttachmentNames, &m_EnvelopeSender, &m_ToText, &m_RerouteUnknownTo, &m_RelayError, &m_VirusName,
          &m_AccountName, &m_AccountServer, &m_AccountUser, &m_FileName})
        text->shrink_to_fit();
    m_RecipientList.shrink_to_fit();
    m_HeaderAddresses.shrink_to_fit();
    m_RuleRecipients.shrink_to_fit();
    m_bCompacted = true;
}

std::int64_t cMessage::GetSize() const
{
    UniqueFd fd(::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
        throw ktException(FileNotOpenedText(m_FileName));
    return st.st_size;
}

bool cMessage::IsFileMissing() const
{
    platform::Clock& clock = TheMessageStore().Clock();
    for (int attempt = 0; attempt < kPresenceTries; ++attempt) {
        if (attempt > 0)
            clock.Sleep(kPresenceWait);
        // The permission check of an open for reading, without the descriptor
        // (and without a descriptor shortage taking a mail for lost).
        if (::faccessat(AT_FDCWD, FilePath().c_str(), R_OK, AT_EACCESS) == 0)
            return false;
    }
    return true;
}

std::string cMessage::CopyToFolder(const std::string& folder, const std::string& extension, NameTaken taken) const
{
    std::string name = m_FileName;
    if (!extension.empty())
        ReplaceAll(name, ".msg", "." + extension);
    // A numbered name has its number before the extension.
    const std::size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const std::string ending = dot == std::string::npos ? std::string() : name.substr(dot);
    const int names = taken == NameTaken::NumberedName ? kMaxNumberedNames : 1;
    for (int number = 1; number <= names; ++number) {
        std::string target = folder + "/";
        if (number == 1)
            target += name;
        else
            target.append(stem).append("-").append(std::to_string(number)).append(ending);
        bool otherMail = false;
        std::string failure = CopyUnlessOtherMail(target, otherMail);
        if (!otherMail)
            return failure;
    }
    return FormatResourceString(TextId::CopyDiffers);
}

std::string cMessage::CopyUnlessOtherMail(const std::string& target, bool& otherMail) const
{
    otherMail = false;
    const FileStatus copied = CopyToNewFile(StoredPath(), target, PartialThere::Replace);
    if (copied)
        return {};
    if (copied.code != FileStep::Rename || copied.error != EEXIST)
        return copied.text;
    // The name is taken: by this mail's own copy (made before a crash kept
    // the cycle from noting it) or by another mail's file.
    const UniqueFd mine(::open(StoredPath().c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd there(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!mine.Valid() || !there.Valid())
        return platform::ErrnoText();
    if (platform::SameBytes(mine.Get(), there.Get()))
        return {};
    otherMail = true;
    return FormatResourceString(TextId::CopyDiffers);
}

platform::VirusScanOutcome cMessage::ScanForVirus(int antivirusMode, VirusScanner& scanner)
{
    m_VirusName.clear();
    if (antivirusMode != kAntivirusIntegrated)
        return {platform::VirusScanOutcome::Kind::Failed, "the integrated antivirus engine is not chosen"};
    platform::VirusScanOutcome outcome = ScanFileForViruses(scanner, FilePath());
    if (outcome.kind == platform::VirusScanOutcome::Kind::Infected)
        m_VirusName = outcome.text;
    return outcome;
}

void cMessage::ReadLines(std::vector<std::string>& lines) const
{
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    ktLineReader reader;
    if (!reader.Open(FilePath(), ktLineReader::Content::Bytes))
        throw ktException(FileNotOpenedText(m_FileName));
    std::string line;
    bool more;
    do {
        more = reader.ReadLine(line);
        lines.push_back(line);
    } while (more);
}

void cMessage::AddTextFile(const std::string& path)
{
    ktLineReader reader;
    if (!reader.Open(path, ktLineReader::Content::Bytes))
        return;
    // The empty text of the end-of-file read is no line of the mail.
    std::string line;
    while (reader.ReadLine(line))
        AddData(line + "\n");
    Flush();
    Compact(); // the file was the whole mail
}

void cMessage::Serialize(ktArchive& archive, std::vector<std::string>& fileNames)
{
    if (archive.IsStoring()) {
        archive.WriteInt(kRecordVersion);
        archive.WriteInt(m_nType);
        archive.WriteText(m_Reserved);
        archive.WriteInt(m_bDistribute ? 1 : 0);
        archive.WriteText(m_ForwardAllTo);
        archive.WriteText(m_MessageId);
        archive.WriteText(m_Recipients);
        archive.WriteText(m_Sender);
        archive.WriteText(m_Subject);
        archive.WriteText(m_AttachmentNames);
        archive.WriteInt(m_bDelete ? 1 : 0);
        archive.WriteText(m_FileName);
        archive.WriteText(m_EnvelopeSender);
        archive.WriteInt(static_cast<std::int32_t>(m_RecipientList.size()));
        for (const std::string& recipient : m_RecipientList)
            archive.WriteText(recipient);
        archive.WriteInt(m_nRelayAttempts);
        archive.WriteText(m_RelayError);
        archive.WriteInt(m_bRerouteUnknown ? 1 : 0);
        archive.WriteText(m_RerouteUnknownTo);
        archive.WriteBool(m_bArchived);
        archive.WriteBool(m_bSpamChecked);
        archive.WriteBool(m_bVirusChecked);
        archive.WriteBool(m_bOriginalToAdded);
        archive.WriteText(m_AccountName);
        archive.WriteText(m_AccountServer);
        archive.WriteText(m_AccountUser);
        archive.WriteText(m_FromText);
        SerializeFindings(archive);
        return;
    }

    const std::int32_t version = archive.ReadInt();
    if (version < 1 || version > kRecordVersion)
        throw ktException(FormatString("Queued message record of unknown version %d", version));
    m_nType = archive.ReadInt();
    m_Reserved = archive.ReadText();
    m_bDistribute = archive.ReadInt() != 0;
    m_ForwardAllTo = archive.ReadText();
    m_MessageId = archive.ReadText();
    m_Recipients = archive.ReadText();
    m_Sender = archive.ReadText();
    m_Subject = archive.ReadText();
    m_AttachmentNames = archive.ReadText();
    m_bDelete = archive.ReadInt() != 0;
    m_FileName = archive.ReadText();
    m_bFileCreated = true;
    m_bMayHaveLeftOldFile = true;
    m_EnvelopeSender = archive.ReadText();

    const std::int32_t count = version >= 2 ? archive.ReadInt() : 1;
    if (count < 0 || count > kMaxRecordRecipients)
        throw ktException(FormatString("Queued message record with %d recipients", count));
    for (std::int32_t i = 0; i < count; ++i)
        m_RecipientList.push_back(archive.ReadText()); // a short record throws before memory runs out

    m_nRelayAttempts = 0;
    m_RelayError.clear();
    if (version >= 3) {
        m_nRelayAttempts = archive.ReadInt();
        m_RelayError = archive.ReadText();
    }
    m_bRerouteUnknown = false;
    m_RerouteUnknownTo.clear();
    if (version >= 4) {
        m_bRerouteUnknown = archive.ReadInt() != 0;
        m_RerouteUnknownTo = archive.ReadText();
    }
    if (version >= 5) {
        m_bArchived = archive.ReadBool();
        m_bSpamChecked = archive.ReadBool();
        m_bVirusChecked = archive.ReadBool();
        m_bOriginalToAdded = archive.ReadBool();
    } else {
        m_bArchived = m_bSpamChecked = m_bVirusChecked = m_bOriginalToAdded = true;
    }
    m_AccountName.clear();
    m_AccountServer.clear();
    m_AccountUser.clear();
    if (version >= 6) {
        m_AccountName = archive.ReadText();
        m_AccountServer = archive.ReadText();
        m_AccountUser = archive.ReadText();
    }
    m_FromText.clear();
    if (version >= 7)
        m_FromText = archive.ReadText();
    m_bLoadedWithoutFindings = version < 8;
    if (version >= 8) {
        SerializeFindings(archive);
    } else {
        // Whether the text holds 8-bit bytes was not kept: declaring an 8-bit
        // body for a 7-bit text does no harm, the other way round may.
        m_bEightBitText = true;
        if (m_bDistribute)
            m_bOriginalToAdded = false; // the recipients of the customer rules were not kept
    }
    // Only a whole record claims its file: the file of a damaged one is an orphan.
    fileNames.push_back(m_FileName);
}

void cMessage::SerializeFindings(ktArchive& archive)
{
    // The settings go with the record, each message's in full: a loaded
    // message shares its value again only when it equals the one it has.
    HeaderAnalysisSettings settings = *m_pAnalysisSettings;
    std::array<bool*, 11> flags = {&m_bSpam,
                                   &m_bVirusFound,
                                   &m_bTrustedSource,
                                   &m_bEightBitText,
                                   &settings.m_bEnableReceivedfor,
                                   &settings.m_bCheckDeliveredTo,
                                   &settings.m_bEnableFilterRecipientStart,
                                   &settings.m_bEnableFilterRecipientEnd,
                                   &settings.m_bRemoveReadReceiptRequests,
                                   &settings.m_bRemoveSensitivity,
                                   &settings.m_bReplaceInvalidchars};
    std::array<std::string*, 5> texts = {&m_XMailer, &m_ToText, &m_VirusName, &settings.m_FilterRecipientStart,
                                         &settings.m_FilterRecipientEnd};
    if (archive.IsStoring()) {
        for (const bool* flag : flags)
            archive.WriteBool(*flag);
        for (const bool enabled : settings.m_bEnableHeader)
            archive.WriteBool(enabled);
        for (const std::string* text : texts)
            archive.WriteText(*text);
        WriteFirstTexts(archive, m_HeaderAddresses, kMaxRecordHeaderAddresses);
        WriteFirstTexts(archive, m_RuleRecipients, kMaxRecordRecipients);
        return;
    }
    for (bool* flag : flags)
        *flag = archive.ReadBool();
    for (bool& enabled : settings.m_bEnableHeader)
        enabled = archive.ReadBool();
    for (std::string* text : texts)
        *text = archive.ReadText();
    m_HeaderAddresses = ReadTexts(archive, kMaxRecordHeaderAddresses, "header addresses");
    m_RuleRecipients = ReadTexts(archive, kMaxRecordRecipients, "recipients of the customer rules");
    if (settings != *m_pAnalysisSettings)
        m_pAnalysisSettings = std::make_shared<const HeaderAnalysisSettings>(std::move(settings));
}

void cMessage::SetAnalysisSettings(std::shared_ptr<const HeaderAnalysisSettings> settings)
{
    assert(settings != nullptr);
    m_pAnalysisSettings = std::move(settings);
}

void cMessage::SerializeWorkingState(ktArchive& archive)
{
    std::array<bool*, 10> flags = {&m_bInTransfer,
                                   &m_bDeliveryDone,
                                   &m_Analysis.m_bInHeader,
                                   &m_Analysis.m_bInHeaderBlock,
                                   &m_Analysis.m_bMultipart,
                                   &m_Analysis.m_bInPreamble,
                                   &m_Analysis.m_bBlankLineInHeader,
                                   &m_bFileCreated,
                                   &m_bCompacted,
                                   &m_bMayHaveLeftOldFile};
    for (bool* flag : flags) {
        if (archive.IsStoring())
            archive.WriteBool(*flag);
        else
            *flag = archive.ReadBool();
    }
}

void SyncMessageFiles(const std::vector<std::string>& fileNames)
{
    const MessageStore& store = TheMessageStore();
    std::vector<std::string> paths;
    paths.reserve(fileNames.size());
    for (const std::string& name : fileNames)
        paths.push_back(store.PathOf(name));
    std::string failed;
    if (const platform::FileStatus synced = platform::SyncFiles(paths, failed); !synced)
        ThrowMessageFileNotSynced(failed.substr(store.PathOf("").size()), synced.error);
    SyncMessageFolder(); // the names themselves must be durable too
}

void ThrowMessageFileNotSynced(const std::string& fileName, int error)
{
    throw ktException(FormatString("Messagefile %s could not be written to disk: %s", fileName.c_str(),
                                   platform::ErrnoText(error).c_str()),
                      error);
}

void SyncMessageFolder()
{
    const std::string path = TheMessageStore().PathOf(".");
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid() || ::fsync(folder.Get()) != 0) {
        const int error = errno;
        throw ktException(
            FormatString("Working folder could not be written to disk: %s", platform::ErrnoText(error).c_str()), error);
    }
}
