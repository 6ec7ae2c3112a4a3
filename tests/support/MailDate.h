#pragma once
// The Date header line every mail must carry (RFC 5322): English day and
// month names, the time with seconds and the offset from UTC, as in
// "Date: Wed, 16 Dec 2026 15:41:41 +0000".

#include <regex>
#include <string>

// The Date line of the header of `mail` without its line end (CR LF or LF)
// when it has that form; "" when the header has no Date line or one of
// another form. Lines after the header (an attached mail's) are not looked at.
inline std::string DateLineOf(const std::string& mail)
{
    static const std::regex kForm("Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                  "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}");
    for (std::size_t start = 0; start < mail.size();) {
        const std::size_t end = mail.find('\n', start);
        std::string line = mail.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.ends_with('\r'))
            line.pop_back();
        if (line.empty())
            return {}; // the end of the header
        if (line.starts_with("Date:"))
            return std::regex_match(line, kForm) ? line : std::string();
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}
