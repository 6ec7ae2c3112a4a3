// The delivery statistics file (MailStats.h).

#include "ZelmorSrv/cycle/MailStats.h"

#include "common/ktException.h"
#include "common/ktFileUtil.h"
#include "common/ktFormat.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace {

constexpr const char* kStatsFile = "mailstats.csv";
constexpr const char* kHeaderRow = "\"time and date\";\"from\";\"to\";\"size\";\"subject\";\"virus\";\"result\"\r\n";
// As a spreadsheet program's own files (the umask applies).
constexpr mode_t kStatsFileMode = 0666;
// A row's bytes beyond its texts of variable length (time, size, quotes and
// separators, a short virus name and result), reserved at once.
constexpr std::size_t kRowBytes = 96;

bool IsControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// Appends `text` to `row` as one quoted field: one line without control
// characters, quotes doubled, no formula.
void AppendField(std::string& row, std::string_view text)
{
    row += '"';
    if (!text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-' || text.front() == '@'))
        row += '\'';
    for (const char c : text) {
        if (c == '"')
            row += '"';
        row += IsControl(c) ? ' ' : c;
    }
    row += '"';
}

} // namespace

MailStats::MailStats(Dialog_with_Logfile_and_Trigger& log, const Clock& now) : m_Log(log), m_Now(now) {}

void MailStats::Write(const cMessage& message, const std::string& recipient, const std::string& result,
                      std::int64_t fileSize)
{
    try {
        std::string sender = message.m_Sender;
        ReplaceChar(sender, '"', '\'');
        std::string text;
        text.reserve(kRowBytes + sender.size() + recipient.size() + message.m_Subject.size());
        AppendField(text, m_Times.For(m_Now()).stamp);
        text += ';';
        AppendField(text, sender);
        text += ';';
        AppendField(text, recipient);
        text += ';';
        text += std::to_string(fileSize >= 0 ? fileSize : message.GetSize());
        text += ';';
        AppendField(text, message.m_Subject);
        text += ';';
        AppendField(text, message.m_VirusName);
        text += ';';
        AppendField(text, result);
        text += "\r\n";

        if (!m_File.Valid()) {
            m_File.Reset(::open(TheMessageStore().PathOf(kStatsFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                                kStatsFileMode));
            if (!m_File.Valid())
                return; // no file, no row: the statistics are not worth a log line each
            struct stat status {};
            if (::fstat(m_File.Get(), &status) == 0 && status.st_size == 0)
                text.insert(0, kHeaderRow);
        }
        ToCsvSeparators(text);
        if (!platform::WriteAll(m_File.Get(), text))
            throw ktException(kStatsFile);
    } catch (const std::exception&) { // ktException among them
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kStatsFile));
    }
}

void MailStats::Close()
{
    m_File.Reset();
}
