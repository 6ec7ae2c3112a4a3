#include "tests/peers/SmtpSinkPeer.h"

#include "tests/support/TestFiles.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

namespace {

constexpr const char* kSinkProgram = "/usr/sbin/smtp-sink";
constexpr auto kStartLimit = std::chrono::seconds(10);
// The dump file of a transaction ends with the received mail and one empty
// line; smtp-sink writes it while the mail comes in, so a file counts as
// complete once it ends with the empty line after the mail's own last line.
constexpr std::string_view kDumpEnd = "\n\n";

std::string ValueOf(const std::string& line, std::string_view name)
{
    std::string value = line.substr(name.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    return value;
}

} // namespace

std::string SmtpSinkPeer::Start()
{
    if (!std::filesystem::exists(kSinkProgram))
        return std::string(kSinkProgram) + " is missing (postfix package)";
    const std::filesystem::path dumps = folder_.Path() / "dumps";
    std::filesystem::create_directory(dumps);
    // As root smtp-sink drops to an ordinary account, which must reach the folder.
    std::filesystem::permissions(folder_.Path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
    std::filesystem::permissions(dumps, std::filesystem::perms::all);

    port_ = PickFreeLoopbackPorts(1).front();
    std::vector<std::string> args = {kSinkProgram};
    if (geteuid() == 0)
        args.insert(args.end(), {"-u", "nobody"});
    args.insert(args.end(), {"-d", (dumps / "mail.").string(), "127.0.0.1:" + std::to_string(port_), "64"});
    sink_.Start(args, folder_ / "sink.log");
    if (WaitForLoopbackPorts({static_cast<std::uint16_t>(port_)}, kStartLimit, [&] { return sink_.Running(); }))
        return {};
    Stop();
    return "smtp-sink did not come up: " + TailOf(ReadTextFile(folder_ / "sink.log"));
}

void SmtpSinkPeer::Stop()
{
    sink_.Stop();
}

std::vector<SinkMail> SmtpSinkPeer::ReadMails() const
{
    std::vector<SinkMail> mails;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "dumps", error)) {
        SinkMail mail;
        mail.text = ReadTextFile(entry.path().string());
        if (!mail.text.ends_with(kDumpEnd))
            continue; // still being written
        std::size_t at = 0;
        while (at < mail.text.size()) {
            const std::size_t end = mail.text.find('\n', at);
            const std::string line = mail.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind("Received:", 0) == 0 || line.empty())
                break; // the headers of smtp-sink end with its Received line
            if (line.rfind("X-Mail-Args: ", 0) == 0)
                mail.from = ValueOf(line, "X-Mail-Args: ");
            if (line.rfind("X-Rcpt-Args: ", 0) == 0)
                mail.recipients.push_back(ValueOf(line, "X-Rcpt-Args: "));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        mails.push_back(std::move(mail));
    }
    return mails;
}

std::vector<SinkMail> SmtpSinkPeer::Mails(std::size_t count, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<SinkMail> mails = ReadMails();
    while (mails.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mails = ReadMails();
    }
    return mails;
}
