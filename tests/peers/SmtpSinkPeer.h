#pragma once
// A private smtp-sink (from Postfix) as the real SMTP server of the delivery
// tests: it listens on a free loopback port, accepts every mail and writes each
// transaction to a file of its own in a temporary folder: its envelope as
// "X-Mail-Args: ..." and one "X-Rcpt-Args: ..." line per RCPT TO, a few more
// lines of its own, then the mail as received.

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <string>
#include <vector>

struct SinkMail {
    std::string from;                    // the MAIL FROM argument
    std::vector<std::string> recipients; // the RCPT TO arguments, in order
    std::string text;                    // the whole dump file
};

class SmtpSinkPeer {
public:
    SmtpSinkPeer() = default;
    ~SmtpSinkPeer() { Stop(); }
    SmtpSinkPeer(const SmtpSinkPeer&) = delete;
    SmtpSinkPeer& operator=(const SmtpSinkPeer&) = delete;

    // Starts smtp-sink; returns once it accepts connections. Empty on
    // success, else what failed.
    std::string Start();
    void Stop();

    unsigned Port() const { return port_; }
    // The mails received so far, waiting up to `limit` until there are at
    // least `count` complete ones.
    std::vector<SinkMail> Mails(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    std::vector<SinkMail> ReadMails() const;

    TempDir folder_;
    unsigned port_ = 0;
    ChildProcess sink_;
};
