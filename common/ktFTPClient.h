#pragma once
// The FTP client (RFC 959): logs on to a server directly or through one of
// eight kinds of FTP firewall, transfers one file in binary mode in either
// direction over an active or a passive data connection, lists a directory,
// and logs off.
//
// Every operation blocks the calling thread (pumping its EventLoop, so its
// other sockets are still served), returns true on success and leaves in
// GetReplyText() the server's last reply line or the reason of the failure.
// Order of use: LogOn, any number of TransferFile and GetList, LogOff.
//
// Hostile input: replies, listings and file data come from the server. Reply
// lines are bounded by the line socket (a longer line fails with the socket's
// own text), a multi-line reply by kMaxReplyLines, a listing by
// kMaxListingBytes; an empty or unreadable reply line is a failure, never
// taken for the previous reply. Data connections come only from, or go only
// to, the control connection's peer; a transfer counts only when the server
// confirmed it and every announced byte arrived. Texts that would break a
// command line (CR or LF in a file or user name) are never sent. Passwords
// never reach the trace.
//
// Waits: every read, connect and data wait ends after m_nTimeout seconds
// without progress, on the loop's clock. Steady dripping does not keep an
// operation alive for ever: a multi-line reply must be complete within
// max(kMinReplySeconds, m_nTimeout) s, and a transfer or listing (its data
// connection and every byte) within max(kMinTransferSeconds, m_nTimeout) s.
//
// Threads: a client belongs to the thread that uses it; it holds no lock.

#include "common/cFTPListEntry.h"
#include "common/ktFormat.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class Dialog_with_Logfile_and_Trigger;
class ktFTPDataChannel;
class ktSocket;

// The largest directory listing taken in, in bytes.
inline constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;
// The most lines of one reply.
inline constexpr std::size_t kMaxReplyLines = 1000;
// The shortest overall limits of a multi-line reply and of a data transfer, in seconds.
inline constexpr int kMinReplySeconds = 300;
inline constexpr int kMinTransferSeconds = 600;
// Appended to the local file's name while a download is under way.
inline constexpr const char* kPartialSuffix = ".part";

class ktFTPClient {
public:
    // Ways of reaching the server: 0 directly, 1 to 8 through a firewall.
    static constexpr int kLogonTypes = 9;

    ktFTPClient();
    ~ktFTPClient();
    ktFTPClient(const ktFTPClient&) = delete;
    ktFTPClient& operator=(const ktFTPClient&) = delete;

    // Connects (to the server for type 0, else to the firewall) and runs the
    // logon sequence of `logonType` (0 to 8). A client logged on already is
    // logged off first.
    bool LogOn(const std::string& host, int port, const std::string& user, const std::string& password,
               const std::string& account, const std::string& firewallHost, const std::string& firewallUser,
               const std::string& firewallPassword, int firewallPort, int logonType);
    // Sends QUIT without waiting for the answer and closes the connection.
    void LogOff();
    // Transfers one file in binary mode: `download` from the server into
    // `localFile`, else from `localFile` to the server. A download is written
    // to `localFile` + kPartialSuffix, flushed to disk and renamed over
    // `localFile` only once it is complete; a failed download removes it and
    // leaves `localFile` as it was.
    bool TransferFile(const std::string& remoteFile, const std::string& localFile, bool passive, bool download);
    // Lists the current directory over an active data connection and appends
    // an entry for each file to `entries`.
    bool GetList(std::vector<cFTPListEntry>& entries);

    const std::string& GetReplyText() const { return m_ReplyText; }

    // Where the control connection's traffic is traced; null traces nothing.
    Dialog_with_Logfile_and_Trigger* m_pSink = nullptr;
    // Time-out of every wait, in seconds.
    int m_nTimeout = 300;

private:
    bool OpenControlChannel(const std::string& host, int port);
    void CloseControlChannel();
    bool WriteCommand(const std::string& command);
    bool ReadReplyLine();
    bool ReadReply();
    bool SendCommand(const std::string& command);

    // The dotted address of the control connection's peer.
    std::string ServerAddress() const;
    long long TimeoutMs() const;
    long long ReplyDeadlineMs() const;
    long long TransferDeadlineMs() const;
    // The transfer of TransferFile over an open local file.
    bool Transfer(const std::string& remoteFile, int file, bool passive, bool download);
    // Listens on `channel` and announces it with PORT.
    bool PrepareActive(ktFTPDataChannel& channel);
    // Sends PASV and takes the data port of its reply into `port`.
    bool EnterPassive(unsigned& port);
    // Takes the server's data connection for the command just answered.
    bool OpenData(ktFTPDataChannel& channel, bool passive);
    bool CopyDownload(ktFTPDataChannel& channel, int file, unsigned long long& received);
    bool CopyUpload(ktFTPDataChannel& channel, int file);
    bool Fail(TextId textId);

    std::string m_ReplyText;
    std::unique_ptr<ktSocket> m_pControl;
    // The first digit of the last reply read (1 preliminary, 2 completed,
    // 3 intermediate, 4 and 5 errors); 0 when the last reply could not be read.
    int m_nReplyClass = 0;
};
