// The delivery statistics file "mailstats.csv" in the working folder: one row
// per message and recipient whose outcome is final, after a header row;
// nothing in the system reads it, spreadsheets do.
//
// Row: "time and date","from","to",size,"subject","virus","result" and CR LF,
// the result saying what the server did with the recipient ("accepted",
// "refused 550"); the last column was added later, so a file of older rows
// reads on with one more column in its newer rows. The row
// is built with ";" between the fields and written through the file's
// character rule (ToCsvSeparators: "," becomes "." and then ";" becomes ","),
// so the separators come out as commas and a comma inside a field as a point.
// The file is opened once for the rows of a delivery (CloseMailStats ends
// them) and each row is appended with one write, so a row is on the file the
// moment it is made.
//
// Hostile input: the sender, subject and recipient come from received mail.
// Each row stays one line (line breaks and every other control character
// inside a field become blanks: a spreadsheet also acts on a leading TAB or
// CR), a double quote inside a field is doubled so a subject cannot end its
// field and add fields (the sender's become single quotes, as they always
// did), and a field that begins with "=", "+", "-" or "@" gets a leading "'"
// so a spreadsheet does not read it as a formula.

#include "ZelmorSrv/cycle/CMailCycle.h"

#include "common/ktException.h"
#include "common/ktFileUtil.h"
#include "common/ktFormat.h"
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

void CMailCycle::WriteMailStats(const cMessage& message, const std::string& recipient, const std::string& result,
                                std::int64_t fileSize)
{
    try {
        std::string sender = message.m_Sender;
        ReplaceChar(sender, '"', '\'');
        std::string text;
        text.reserve(kRowBytes + sender.size() + recipient.size() + message.m_Subject.size());
        AppendField(text, m_StatsTimes.For(m_Now()).stamp);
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

        if (!m_StatsFile.Valid()) {
            m_StatsFile.Reset(
                ::open(InProgramFolder(kStatsFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kStatsFileMode));
            if (!m_StatsFile.Valid())
                return; // no file, no row: the statistics are not worth a log line each
            struct stat status {};
            if (::fstat(m_StatsFile.Get(), &status) == 0 && status.st_size == 0)
                text.insert(0, kHeaderRow);
        }
        ToCsvSeparators(text);
        if (!platform::WriteAll(m_StatsFile.Get(), text))
            throw ktException(kStatsFile);
    } catch (const ktException&) {
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kStatsFile));
    } catch (const std::exception&) {
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kStatsFile));
    }
}

void CMailCycle::CloseMailStats()
{
    m_StatsFile.Reset();
}
