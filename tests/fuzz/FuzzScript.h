#pragma once
// For the fuzz targets that play a server from their input: the input is the
// server's answers in order, each ended by the line "%%" (the bytes "%%" CR LF;
// the rest after the last one is the last answer). The first answer is the
// greeting; each command the client sends takes the next one. In an answer,
// "$T" stands for the first word of the command it answers (an IMAP tag), so
// that a recorded dialogue keeps working when the client numbers its commands
// otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class FuzzScript {
public:
    static constexpr std::string_view kAnswerEnd = "%%\r\n";

    FuzzScript(const std::uint8_t* data, std::size_t size) : m_Rest(reinterpret_cast<const char*>(data), size) {}

    // The next answer, for a command whose first word is `tag`; none once the
    // input is used up.
    std::optional<std::string> Next(std::string_view tag = {})
    {
        if (m_bDone)
            return std::nullopt;
        const std::size_t end = m_Rest.find(kAnswerEnd);
        const std::string_view raw = m_Rest.substr(0, end);
        if (end == std::string_view::npos) {
            m_bDone = true;
            m_Rest = {};
        } else {
            m_Rest.remove_prefix(end + kAnswerEnd.size());
        }
        std::string answer;
        for (std::size_t at = 0; at < raw.size();) {
            const std::size_t mark = raw.find("$T", at);
            answer.append(raw.substr(at, mark - at));
            if (mark == std::string_view::npos)
                break;
            answer.append(tag);
            at = mark + 2;
        }
        return answer;
    }

private:
    std::string_view m_Rest;
    bool m_bDone = false;
};

// The first word of a command line.
inline std::string_view FirstWord(std::string_view command)
{
    return command.substr(0, command.find(' '));
}
