/*
 * Runs DNS look-ups through a c-ares channel driven by the thread's EventLoop rather than
 * blocking. Start registers a pending entry holding an answer and a fail callback plus a deadline
 * timer under a fresh id, then hands c-ares a heap Tag naming the resolver and the id. OnAnswer
 * takes the Tag back, finds the entry and calls its answer; the timer calls fail if it fires
 * first, and whichever runs first erases the entry so the other finds nothing. OnSocketState keeps
 * one loop watch per socket c-ares reports, ScheduleProcessing keeps one timer for c-ares's
 * retransmissions, and the Now variants pump the loop until their callback sets a result.
 */
#include "platform/dns/DnsResolver.h"

#include <ares.h>
#include <ares_nameser.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <utility>

namespace platform {

// What waits for its answer, by request id. The resolver owns it; handles
// look at it only while it lives.
struct DnsRequest::Pending {
    // At most one of answer and fail is ever called, by whichever of OnAnswer and the deadline
    // erases the entry first; Cancel and the resolver's destructor erase it with neither.
    struct Entry {
        // Called with c-ares's status and its result: the raw answer of a
        // query, or the ares_addrinfo of a host look-up (length 0).
        std::function<void(int status, const void* result, int length)> answer;
        std::function<void(DnsError)> fail;
        Timer deadline;
    };
    // The map is keyed by the increasing id from nextId_, so a late Tag or a handle naming a
    // finished id finds nothing.
    std::map<std::uint64_t, Entry> entries;
};

struct DnsResolver::Channel {
    ares_channel channel = nullptr;
    // There is one entry per socket c-ares currently wants watched; OnSocketState removes it when
    // c-ares reports neither direction.
    std::map<int, IoWatch> watches; // c-ares's sockets
    ~Channel()
    {
        // The resolver's destructor already destroys the channel and leaves it null; this covers a
        // channel whose resolver threw during construction, e.g. when the server list was
        // rejected.
        if (channel != nullptr)
            ares_destroy(channel);
    }
};

namespace {

// Variable that replaces the servers of /etc/resolv.conf (tests point it at loopback).
constexpr const char* kServersVariable = "ZELMOR_DNS_SERVERS";

// The standard port of DNS, left out where a server list names a server.
constexpr int kDnsPort = 53;

// Passed through c-ares to the answer callback.
struct Tag {
    DnsResolver* resolver;
    std::uint64_t id;
};

DnsError ErrorOf(int status)
{
    if (status == ARES_SUCCESS)
        return {};
    // Statuses other than these few become Failed, and the text always comes from ares_strerror;
    // for example, ARES_ENODATA and ARES_ENOTFOUND both become NotFound.
    DnsStatus kind = DnsStatus::Failed;
    switch (status) {
    case ARES_ENODATA:
    case ARES_ENOTFOUND:
        kind = DnsStatus::NotFound;
        break;
    case ARES_EBADNAME:
        kind = DnsStatus::BadName;
        break;
    case ARES_ETIMEOUT:
        kind = DnsStatus::TimedOut;
        break;
    default:
        break;
    }
    return {kind, ares_strerror(status)};
}

std::uint16_t Read16(const unsigned char* at)
{
    // DNS sends numbers big-endian: bytes 0x01 0x02 give 258.
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// The length of the encoded name at `at`, or -1 when it is damaged.
long NameLength(const unsigned char* at, const unsigned char* answer, int length, std::string* name)
{
    char* expanded = nullptr;
    long used = 0;
    // ares_expand_name follows compression pointers anywhere in the whole answer, while `used`
    // counts only the bytes the name takes at `at`, which is 2 for a bare pointer.
    if (ares_expand_name(at, answer, length, &expanded, &used) != ARES_SUCCESS)
        return -1;
    if (name != nullptr)
        *name = expanded;
    ares_free_string(expanded);
    return used;
}

// The A records of an answer in their order, with their owner names. False
// when the message is damaged.
bool ParseARecords(const unsigned char* answer, int length, std::vector<ARecord>& records)
{
    // NS_HFIXEDSZ is the 12-byte header, whose bytes 4 and 6 hold the question and answer counts.
    if (length < NS_HFIXEDSZ)
        return false;
    const unsigned char* const end = answer + length;
    const unsigned questions = Read16(answer + 4);
    const unsigned answers = Read16(answer + 6);
    const unsigned char* at = answer + NS_HFIXEDSZ;
    for (unsigned i = 0; i < questions; ++i) {
        const long used = NameLength(at, answer, length, nullptr);
        // Each question is a name followed by type and class (NS_QFIXEDSZ, 4 bytes); the bounds
        // check comes before advancing, so `at` never passes `end`.
        if (used < 0 || end - at < used + NS_QFIXEDSZ)
            return false;
        at += used + NS_QFIXEDSZ;
    }
    for (unsigned i = 0; i < answers; ++i) {
        std::string owner;
        const long used = NameLength(at, answer, length, &owner);
        // After the owner name comes the NS_RRFIXEDSZ (10-byte) record header: type, class, TTL,
        // then the data length at offset 8.
        if (used < 0 || end - at < used + NS_RRFIXEDSZ)
            return false;
        at += used;
        const std::uint16_t type = Read16(at);
        const std::uint16_t dnsClass = Read16(at + 2);
        const std::uint16_t dataLength = Read16(at + 8);
        at += NS_RRFIXEDSZ;
        if (end - at < dataLength)
            return false;
        // Other records, such as a CNAME ahead of the A record, are walked over but not kept, and
        // an A record whose length is not 4 is ignored.
        if (type == ns_t_a && dnsClass == ns_c_in && dataLength == 4) {
            std::uint32_t address = 0;
            // The four bytes are copied in wire order, so the address stays in network byte order,
            // like sin_addr.s_addr.
            std::memcpy(&address, at, 4);
            records.push_back({std::move(owner), address});
        }
        at += dataLength;
    }
    return true;
}

void InitLibraryOnce()
{
    static std::once_flag once;
    // The process-wide initialisation runs once however many threads create resolvers; if it
    // throws, call_once does not count it as done, so the next resolver tries again.
    std::call_once(once, [] {
        if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
            throw std::runtime_error("c-ares cannot be initialised");
    });
}

} // namespace

// ---- DnsRequest ----

DnsRequest& DnsRequest::operator=(DnsRequest&& other) noexcept
{
    // Cancel first drops the request this handle held, so it no longer answers.
    if (this != &other) {
        Cancel();
        pending_ = std::move(other.pending_);
        id_ = other.id_;
        other.pending_.reset();
    }
    return *this;
}

void DnsRequest::Cancel()
{
    // lock fails once the resolver's Pending is gone, so a handle may outlive its resolver.
    // Erasing the entry means neither callback runs; the c-ares query goes on, and OnAnswer then
    // finds nothing.
    if (const auto pending = pending_.lock())
        pending->entries.erase(id_);
    pending_.reset();
}

// ---- DnsResolver ----

DnsResolver& DnsResolver::ForThisThread()
{
    // There is one resolver per thread, bound to that thread's loop, so its callbacks run on that
    // thread.
    thread_local DnsResolver resolver(EventLoop::ForThisThread());
    return resolver;
}

DnsResolver::DnsResolver(EventLoop& loop)
    : loop_(loop), channel_(std::make_unique<Channel>()), pending_(std::make_shared<DnsRequest::Pending>())
{
    InitLibraryOnce();
    ares_options options{};
    // The lambda captures nothing, so it converts to the C function pointer c-ares needs; `this`
    // travels in sock_state_cb_data.
    options.sock_state_cb = [](void* data, ares_socket_t fd, int readable, int writable) {
        static_cast<DnsResolver*>(data)->OnSocketState(fd, readable != 0, writable != 0);
    };
    options.sock_state_cb_data = this;
    const int status = ares_init_options(&channel_->channel, &options, ARES_OPT_SOCK_STATE_CB);
    if (status != ARES_SUCCESS)
        throw std::runtime_error(std::string("cannot start the DNS resolver: ") + ares_strerror(status));
    // Only a non-empty value replaces the system's servers, and a list c-ares rejects stops
    // construction instead of falling back to the system servers.
    if (const char* servers = std::getenv(kServersVariable); servers != nullptr && *servers != '\0') {
        const DnsError error = SetServers(servers);
        if (error.code != DnsStatus::Ok)
            throw std::runtime_error(std::string(kServersVariable) + " is not a server list: " + error.text);
    }
}

DnsResolver::~DnsResolver()
{
    // c-ares cancels its queries and closes its sockets first, reporting each
    // socket to OnSocketState while the watches still exist.
    ares_destroy(std::exchange(channel_->channel, nullptr));
    // ares_destroy has already called each query back with ARES_EDESTRUCTION, which OnAnswer
    // ignores; clearing drops the remaining callbacks without running them.
    pending_->entries.clear();
}

DnsError DnsResolver::SetServers(const std::string& servers)
{
    // This takes the comma-separated list form c-ares parses, the same form Servers() writes.
    return ErrorOf(ares_set_servers_ports_csv(channel_->channel, servers.c_str()));
}

std::string DnsResolver::Servers() const
{
    ares_addr_port_node* first = nullptr;
    // An empty string also means the list could not be read.
    if (ares_get_servers_ports(channel_->channel, &first) != ARES_SUCCESS)
        return {};
    std::string list;
    for (const ares_addr_port_node* node = first; node != nullptr; node = node->next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(node->family, &node->addr, text, sizeof text) == nullptr)
            continue;
        if (!list.empty())
            list += ',';
        // c-ares gives 0 for a server named without a port.
        const bool ownPort = node->udp_port != 0 && node->udp_port != kDnsPort;
        // Brackets are added only when a port follows, so the colons of an IPv6 address are not
        // taken for the port separator: on port 5353 it is written in brackets followed by
        // ":5353", while on port 53 or 0 it is written bare.
        if (ownPort && node->family == AF_INET6)
            list += '[' + std::string(text) + ']';
        else
            list += text;
        if (ownPort)
            list += ':' + std::to_string(node->udp_port);
    }
    ares_free_data(first);
    return list;
}

DnsRequest DnsResolver::Start(Answer answer, std::function<void(DnsError)> fail,
                              const std::function<void(void* tag)>& send)
{
    // Ids only grow, so a late answer for an erased request never matches a newer one.
    const std::uint64_t id = nextId_++;
    DnsRequest::Pending::Entry& entry = pending_->entries[id];
    entry.answer = std::move(answer);
    entry.fail = std::move(fail);
    // timeLimit_ is in milliseconds, as the message divides it by 1000: a limit of 5000 reads "5
    // seconds".
    entry.deadline = loop_.StartTimer(timeLimit_, [this, id] {
        auto found = pending_->entries.find(id);
        if (found == pending_->entries.end())
            return;
        // fail is moved out and the entry erased before the call, so a callback that starts or
        // cancels requests never meets an entry that is in use.
        const auto failNow = std::move(found->second.fail);
        pending_->entries.erase(found);
        failNow({DnsStatus::TimedOut,
                 "no answer from the DNS server within " + std::to_string(timeLimit_ / 1000) + " seconds"});
    });
    DnsRequest request(pending_, id);
    // c-ares may answer before it returns (hosts file, no server): the entry is in place.
    send(std::make_unique<Tag>(Tag{this, id}).release()); // OnAnswer takes it back
    // This arms the processing timer for the query c-ares has just queued.
    ScheduleProcessing();
    return request;
}

void DnsResolver::OnAnswer(void* tag, int status, const void* result, int length)
{
    // The Tag is taken back first so it is freed on every return below.
    const std::unique_ptr<Tag> owned(static_cast<Tag*>(tag));
    // During ares_destroy the resolver is being destroyed, so its pending map is left alone.
    if (status == ARES_EDESTRUCTION)
        return; // the resolver is going away
    // The shared_ptr copy keeps Pending alive through the find and erase, whatever the callback
    // does afterwards.
    const auto pending = owned->resolver->pending_;
    auto found = pending->entries.find(owned->id);
    if (found == pending->entries.end())
        return; // cancelled or timed out meanwhile
    // As with the deadline, the answer is moved out and the entry erased before the call, so the
    // callback may start new requests.
    const auto answer = std::move(found->second.answer);
    pending->entries.erase(found);
    answer(status, result, length);
}

DnsRequest DnsResolver::LookUpHost(const std::string& name, std::function<void(HostAddresses)> done)
{
    // `done` is copied here because `fail` below takes the original; only one of the two callbacks
    // ever runs.
    auto answer = [done](int status, const void* result, int) {
        HostAddresses found{ErrorOf(status), {}};
        // Only IPv4 addresses are kept, in c-ares's order and as network-order values; the hints
        // already ask for AF_INET alone.
        for (const ares_addrinfo_node* node = result != nullptr ? static_cast<const ares_addrinfo*>(result)->nodes
                                                                : nullptr;
             node != nullptr; node = node->ai_next)
            if (node->ai_family == AF_INET && node->ai_addr != nullptr)
                found.addresses.push_back(reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr.s_addr);
        // A successful look-up without an IPv4 address is reported as NotFound, so callers never
        // get Ok with an empty list.
        if (found.error.code == DnsStatus::Ok && found.addresses.empty())
            found.error = {DnsStatus::NotFound, "no IPv4 address"};
        done(std::move(found));
    };
    auto fail = [done = std::move(done)](DnsError error) { done({std::move(error), {}}); };
    // Start calls send before it returns, so `name` is referenced only while this call runs.
    return Start(std::move(answer), std::move(fail), [&](void* tag) {
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_INET;
        ares_getaddrinfo(
            channel_->channel, name.c_str(), nullptr, &hints,
            [](void* arg, int status, int, ares_addrinfo* result) {
                // The addrinfo is freed after OnAnswer returns, so the answer callback may read it
                // but must not keep pointers into it.
                const std::unique_ptr<ares_addrinfo, void (*)(ares_addrinfo*)> owned(result, ares_freeaddrinfo);
                OnAnswer(arg, status, result, 0);
            },
            tag);
    });
}

DnsRequest DnsResolver::QueryA(const std::string& name, std::function<void(ARecords)> done)
{
    auto answer = [done](int status, const void* result, int length) {
        ARecords found{ErrorOf(status), {}};
        // A damaged message discards any records parsed before the damage was found.
        if (found.error.code == DnsStatus::Ok &&
            !ParseARecords(static_cast<const unsigned char*>(result), length, found.records))
            found = {{DnsStatus::Failed, "damaged answer from the DNS server"}, {}};
        else if (found.error.code == DnsStatus::Ok && found.records.empty())
            found.error = {DnsStatus::NotFound, "no A record"};
        done(std::move(found));
    };
    auto fail = [done = std::move(done)](DnsError error) { done({std::move(error), {}}); };
    return Start(std::move(answer), std::move(fail), [&](void* tag) {
        ares_query(channel_->channel, name.c_str(), ns_c_in, ns_t_a, &DnsResolver::OnQueryAnswer, tag);
    });
}

DnsRequest DnsResolver::QueryMx(const std::string& domain, std::function<void(MxRecords)> done)
{
    auto answer = [done](int status, const void* result, int length) {
        MxRecords found{ErrorOf(status), {}};
        ares_mx_reply* replies = nullptr;
        if (found.error.code == DnsStatus::Ok) {
            // A reply that fails to parse replaces Ok with that error's kind; the records keep the
            // message's order and are not sorted by priority.
            const int parsed = ares_parse_mx_reply(static_cast<const unsigned char*>(result), length, &replies);
            if (parsed != ARES_SUCCESS)
                found.error = ErrorOf(parsed);
        }
        for (const ares_mx_reply* reply = replies; reply != nullptr; reply = reply->next)
            found.records.push_back({reply->host, reply->priority});
        if (replies != nullptr)
            ares_free_data(replies);
        done(std::move(found));
    };
    auto fail = [done = std::move(done)](DnsError error) { done({std::move(error), {}}); };
    return Start(std::move(answer), std::move(fail), [&](void* tag) {
        ares_query(channel_->channel, domain.c_str(), ns_c_in, ns_t_mx, &DnsResolver::OnQueryAnswer, tag);
    });
}

void DnsResolver::OnQueryAnswer(void* tag, int status, int, unsigned char* answer, int length)
{
    // This adapts c-ares's query callback, dropping its count of time-outs.
    OnAnswer(tag, status, answer, length);
}

namespace {

template <class Result, class StartFn> Result WaitFor(EventLoop& loop, Millis limit, StartFn start)
{
    std::optional<Result> result;
    // The request handle lives until this function returns, so the request stays registered while
    // the loop is pumped; the callback sets `result` from within Pump.
    const DnsRequest request = start([&result](Result answer) { result = std::move(answer); });
    // The request's own time limit ends the wait at the latest; a quit request at once.
    while (!result && !loop.IsQuitting())
        loop.Pump(limit);
    // Only a quitting loop gets here without a result.
    if (!result)
        return Result{{DnsStatus::Failed, "the wait was ended: the program is stopping"}, {}};
    return std::move(*result);
}

} // namespace

HostAddresses DnsResolver::LookUpHostNow(const std::string& name)
{
    return WaitFor<HostAddresses>(loop_, timeLimit_, [&](auto done) { return LookUpHost(name, std::move(done)); });
}

ARecords DnsResolver::QueryANow(const std::string& name)
{
    return WaitFor<ARecords>(loop_, timeLimit_, [&](auto done) { return QueryA(name, std::move(done)); });
}

MxRecords DnsResolver::QueryMxNow(const std::string& domain)
{
    return WaitFor<MxRecords>(loop_, timeLimit_, [&](auto done) { return QueryMx(domain, std::move(done)); });
}

// ---- c-ares's sockets and timers on the loop ----

void DnsResolver::OnSocketState(int fd, bool readable, bool writable)
{
    auto& watches = channel_->watches;
    // c-ares reports a closed or idle socket with neither flag; dropping its IoWatch stops polling
    // it.
    if (!readable && !writable) {
        watches.erase(fd);
        return;
    }
    const auto events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
    auto found = watches.find(fd);
    if (found != watches.end()) {
        // An existing watch only changes its interest, e.g. from POLLIN|POLLOUT to POLLIN alone.
        found->second.SetInterest(events);
        return;
    }
    watches.emplace(fd, loop_.Watch(fd, events, [this, fd](short revents) {
        // Errors and hang-ups are passed on as both readable and writable, so c-ares itself meets
        // the error on the socket.
        const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        Process((revents & POLLIN) != 0 || failed ? fd : ARES_SOCKET_BAD,
                (revents & POLLOUT) != 0 || failed ? fd : ARES_SOCKET_BAD);
    }));
}

void DnsResolver::Process(int readFd, int writeFd)
{
    // ARES_SOCKET_BAD means nothing to do in that direction; with both directions bad, c-ares only
    // checks its time-outs.
    ares_process_fd(channel_->channel, readFd, writeFd);
    ScheduleProcessing();
}

void DnsResolver::ScheduleProcessing()
{
    timeval storage{};
    // The result is null when c-ares has no queries waiting, and the processing timer is then
    // stopped.
    const timeval* next = ares_timeout(channel_->channel, nullptr, &storage);
    if (next == nullptr) {
        processTimer_.Cancel();
        return;
    }
    // c-ares counts its retransmissions in real time; the request's time limit
    // is what runs on the loop's clock.
    const Millis delay = static_cast<Millis>(next->tv_sec) * 1000 + next->tv_usec / 1000;
    // processTimer_ holds one timer, which each call replaces.
    processTimer_ = loop_.StartTimer(delay, [this] { Process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
}

} // namespace platform
