#pragma once
// The delivery statistics file "mailstats.csv" in the working folder: one row
// per message and recipient whose outcome is final, after a header row;
// nothing in the system reads it, spreadsheets do. The mail cycle owns one
// (CMailCycle::Stats); delivery writes its rows and closes it at its end.
//
// Row: "time and date","from","to",size,"subject","virus","result" and CR LF,
// the result saying what the server did with the recipient ("accepted",
// "refused 550"); the last column was added later, so a file of older rows
// reads on with one more column in its newer rows. The row
// is built with ";" between the fields and written through the file's
// character rule (ToCsvSeparators: "," becomes "." and then ";" becomes ","),
// so the separators come out as commas and a comma inside a field as a point.
// The file is opened at the first row of a delivery and stays open for its
// rows (Close ends them); each row is appended with one write, so a row is on
// the file the moment it is made.
//
// Hostile input: the sender, subject and recipient come from received mail.
// Each row stays one line (line breaks and every other control character
// inside a field become blanks: a spreadsheet also acts on a leading TAB or
// CR), a double quote inside a field is doubled so a subject cannot end its
// field and add fields (the sender's become single quotes, as they always
// did), and a field that begins with "=", "+", "-" or "@" gets a leading "'"
// so a spreadsheet does not read it as a formula.
//
// Threads: the service thread (delivery).

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/LocalTimeTexts.h"
#include "platform/files/Files.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

class cMessage;

class MailStats {
public:
    // Wall-clock seconds: the time of a row.
    using Clock = std::function<std::time_t()>;

    // `log` and `now` must outlive the file, which is in the program folder
    // (MessageStore::PathOf).
    MailStats(Dialog_with_Logfile_and_Trigger& log, const Clock& now);
    MailStats(const MailStats&) = delete;
    MailStats& operator=(const MailStats&) = delete;

    // Appends one row for a recipient, `result` saying what happened
    // ("accepted", "refused 550"); never throws: a statistics failure never
    // stops delivery (it is logged). The file stays open for the rows that
    // follow until Close. `fileSize` is the size of the message file when the
    // caller knows it; -1 reads it.
    void Write(const cMessage& message, const std::string& recipient, const std::string& result,
               std::int64_t fileSize = -1);
    void Close();

private:
    Dialog_with_Logfile_and_Trigger& m_Log;
    const Clock& m_Now;
    // The file while a delivery writes rows, and the time texts of its rows.
    platform::UniqueFd m_File;
    LocalTimeTexts m_Times;
};
