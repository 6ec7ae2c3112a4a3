#pragma once
// The live log: a Unix stream socket ("ZelmorLogPipe" in the run folder,
// mode 0660) on which local administration programs read the service's log.
// A client receives the stored history when it connects, then every new
// line; control 129 sends the history again to every client.
//
// It also keeps that history, the last kHistoryLines lines, so the history
// and the client list are guarded by one lock (the pipe lock): a new client
// gets the history first and every later line after it, without gaps or
// repetitions.
//
// Hostile input: clients are local processes that may read slowly or not at
// all, or connect and hang up in great numbers. Writes never block: what a
// client cannot take at once waits in its backlog, sent by the accepting
// thread as the client reads; a client whose backlog passes kMaxClientBacklog
// is dropped. A client that hangs up is closed at once. At most kMaxClients
// are served: a further one is closed as soon as it is accepted, and no
// client is ever dropped to make room. Nothing is read from clients. A failed
// accept never ends the accepting.
//
// Threads: Publish and FlushHistory may be called from any thread (the log
// writer on the service thread, control 129 on the control thread); the
// accepting thread runs between Start and Stop.

#include "platform/files/Files.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr const char* kLogPipeName = "ZelmorLogPipe";

class LogPipeServer {
public:
    static constexpr std::size_t kHistoryLines = 100;
    static constexpr std::size_t kMaxClientBacklog = 256 * 1024;
    static constexpr std::size_t kMaxClients = 32;
    static constexpr int kPollMillis = 100;

    LogPipeServer();
    ~LogPipeServer();
    LogPipeServer(const LogPipeServer&) = delete;
    LogPipeServer& operator=(const LogPipeServer&) = delete;

    // Opens the socket at `path` (a stale socket file there is replaced; one
    // that another process still serves is not) and starts accepting. False
    // with `error` saying what failed.
    bool Start(const std::string& path, std::string& error);
    // Stops accepting, closes every client and removes the socket file.
    void Stop();

    // Keeps `line` (which ends in "\n") in the history and sends it to every
    // client; a client whose connection is broken or whose backlog is full is
    // dropped.
    void Publish(const std::string& line);
    // Sends every history line to every client again (control 129); a broken
    // client stays until the next Publish.
    void FlushHistory();

    std::vector<std::string> History() const;
    std::size_t ClientCount() const;

private:
    struct Client {
        explicit Client(int fd) : socket(fd) {}
        platform::UniqueFd socket;
        std::string backlog;
        bool dropped = false;
    };
    using ClientPtr = std::shared_ptr<Client>;

    void Run();
    // Drops the clients that hung up and sends the backlogs of those that can take more.
    void ServeClients(const std::vector<ClientPtr>& clients, const std::vector<short>& events);
    enum class SendResult { Done, Broken, BacklogFull };
    // Sends `bytes` to the client, queueing what it cannot take at once.
    // Caller holds lock_.
    SendResult SendTo(Client& client, const std::string& bytes);
    // Accepts waiting clients; false when accepting failed for want of resources.
    bool AcceptClients();
    void RemoveDropped();
    void Wake();

    mutable std::mutex lock_; // the pipe lock: history_ and clients_
    std::deque<std::string> history_;
    std::vector<ClientPtr> clients_;

    platform::UniqueFd listen_;
    platform::UniqueFd wake_;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};
