#pragma once
// The local time texts of one second, made once and reused: a busy service
// writes many log lines and statistics rows a second, each beginning with the
// time, and formatting it (localtime_r, strftime) costs more than the rest
// of the line.
//
// The texts of a second are those of LocalDateTimeText and GetDateStamp at
// the time they were made; a change of the locale drops them (Forget). A
// change of the time zone that the C library picks up shows from the next
// second on.
//
// Threads: one thread uses an object at a time.

#include <ctime>
#include <optional>
#include <string>

class LocalTimeTexts {
public:
    struct Texts {
        std::string stamp; // LocalDateTimeText: the locale's date and time
        std::string date;  // GetDateStamp: "YYYYMMDD"
    };

    // The texts of `when`, valid until the next call.
    const Texts& For(std::time_t when);
    // Drops the texts kept: the locale of the stamps changed.
    void Forget();

private:
    std::optional<std::time_t> m_Second; // of m_Texts
    Texts m_Texts;
};
