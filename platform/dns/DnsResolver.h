#pragma once
// DNS look-ups through the thread's event loop, over c-ares: host names in the
// system's look-up order (the hosts file, then DNS, as the C library's host
// look-up does), A records and MX records.
//
// Servers: those of /etc/resolv.conf, or the list in the environment variable
// ZELMOR_DNS_SERVERS ("host:port,host:port", as tests set it) when it is set;
// SetServers replaces them.
//
// Waiting: c-ares's sockets are watched by the loop and its retransmissions
// run on loop timers, so an answer is taken the moment it arrives while the
// thread pumps. Every request has a time limit on the loop's clock (tests use
// a manual clock): a server that never answers ends the request with TimedOut.
//
// Hostile input: every answer comes from the network. c-ares checks the
// message framing and name compression; the A-record reader here checks each
// record's length against the bytes left, and a DNS message is at most
// 64 KiB, which bounds the records of one answer.
//
// Failures are values (platform/Status.h): the DnsStatus code says whether a
// failure is permanent (the name or the record does not exist, the name is
// malformed) or temporary (no server answered in time, the server failed or
// refused).
//
// Threads: a resolver belongs to the thread of its loop. A request's callback
// runs on that thread, at most once, possibly before the starting call
// returns (a name from the hosts file), and never after its DnsRequest handle
// was destroyed. A callback may start new requests and destroy handles, but
// not the resolver.

#include "platform/Status.h"
#include "platform/eventloop/Clock.h"
#include "platform/eventloop/EventLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class DnsStatus {
    Ok,
    NotFound, // permanent: no such name, or no record of the type asked
    BadName,  // permanent: not a name that can be asked
    Failed,   // temporary: the server failed, refused, or could not be reached
    TimedOut, // temporary: no answer within the time limit
};

inline bool IsTemporary(DnsStatus status)
{
    return status == DnsStatus::Failed || status == DnsStatus::TimedOut;
}

// What failed, for a log line (no errno: c-ares does not give one).
using DnsError = Status<DnsStatus>;

struct HostAddresses {
    DnsError error;
    std::vector<std::uint32_t> addresses; // IPv4, network byte order, in answer order
};

struct ARecord {
    std::string owner;     // the record's owner name as the answer gives it
    std::uint32_t address; // network byte order
};

struct ARecords {
    DnsError error;
    std::vector<ARecord> records; // in answer order, CNAME targets' records included
};

struct MxRecord {
    std::string exchange;
    std::uint16_t preference;
};

struct MxRecords {
    DnsError error;
    std::vector<MxRecord> records; // in answer order
};

// A request under way; destroying the handle cancels it (its callback is not
// called). Move-only; an empty handle stands for a request already answered.
class DnsRequest {
public:
    DnsRequest() = default;
    DnsRequest(DnsRequest&& other) noexcept = default;
    DnsRequest& operator=(DnsRequest&& other) noexcept;
    DnsRequest(const DnsRequest&) = delete;
    DnsRequest& operator=(const DnsRequest&) = delete;
    ~DnsRequest() { Cancel(); }

    void Cancel();

private:
    friend class DnsResolver;
    struct Pending;
    DnsRequest(std::weak_ptr<Pending> pending, std::uint64_t id) : pending_(std::move(pending)), id_(id) {}
    std::weak_ptr<Pending> pending_;
    std::uint64_t id_ = 0;
};

class DnsResolver {
public:
    // The time limit of one request unless SetTimeLimit says otherwise.
    static constexpr Millis kDefaultTimeLimit = 20000;

    // The calling thread's resolver on the thread's loop, created on first use.
    static DnsResolver& ForThisThread();

    // A resolver on `loop` with the servers of ZELMOR_DNS_SERVERS or
    // /etc/resolv.conf. Throws std::runtime_error when c-ares cannot start.
    explicit DnsResolver(EventLoop& loop);
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // Replaces the servers by a "host:port,host:port" list (port optional).
    DnsError SetServers(const std::string& servers);
    // The servers asked, in the order asked, in the form SetServers takes
    // ("host:port,host:port"; an IPv6 address in brackets, the port only
    // where it is not the standard one); "" when there are none.
    std::string Servers() const;
    void SetTimeLimit(Millis limit) { timeLimit_ = limit; }

    // IPv4 addresses of a host name: the hosts file, then DNS with the search
    // list, following CNAME records.
    [[nodiscard]] DnsRequest LookUpHost(const std::string& name, std::function<void(HostAddresses)> done);
    // The A records of exactly `name` (no search list).
    [[nodiscard]] DnsRequest QueryA(const std::string& name, std::function<void(ARecords)> done);
    // The MX records of exactly `domain` (no search list).
    [[nodiscard]] DnsRequest QueryMx(const std::string& domain, std::function<void(MxRecords)> done);

    // The same, waiting for the answer while pumping the loop. Once the loop
    // is asked to quit, the wait ends at once with Failed.
    HostAddresses LookUpHostNow(const std::string& name);
    ARecords QueryANow(const std::string& name);
    MxRecords QueryMxNow(const std::string& domain);

private:
    struct Channel;
    // Called with c-ares's status and its result (see DnsRequest::Pending).
    using Answer = std::function<void(int status, const void* result, int length)>;

    // Registers a request with its time limit, then lets `send` hand it to
    // c-ares with the tag that OnAnswer takes back.
    DnsRequest Start(Answer answer, std::function<void(DnsError)> fail, const std::function<void(void* tag)>& send);
    static void OnAnswer(void* tag, int status, const void* result, int length);
    static void OnQueryAnswer(void* tag, int status, int timeouts, unsigned char* answer, int length);
    void OnSocketState(int fd, bool readable, bool writable);
    void Process(int readFd, int writeFd);
    void ScheduleProcessing();

    EventLoop& loop_;
    Millis timeLimit_ = kDefaultTimeLimit;
    std::unique_ptr<Channel> channel_;
    std::shared_ptr<DnsRequest::Pending> pending_;
    std::uint64_t nextId_ = 1;
    Timer processTimer_;
};

} // namespace platform
