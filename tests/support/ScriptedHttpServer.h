#pragma once
// An HTTP server of exact replies for tests: listens on a loopback port,
// reads each request head and answers with the bytes of a script.

#include "tests/support/Loopback.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpScript {
    // What the connection does after the reply.
    enum class End { Close, Reset, Hold };
    std::string reply;
    End end = End::Close;
};

class ScriptedHttpServer {
public:
    // Serves connection N with scripts[N], the last script once they run out.
    // Hold keeps the connection open until the client closes it.
    explicit ScriptedHttpServer(std::vector<HttpScript> scripts);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    unsigned Port() const { return listener_.Port(); }
    // "127.0.0.1:PORT"
    std::string HostPort() const;
    // The request head (up to its empty line) of each connection so far.
    std::vector<std::string> Requests() const;
    // The client's address of each connection so far.
    std::vector<std::string> ClientAddresses() const;

private:
    void Serve();

    std::vector<HttpScript> scripts_;
    RawListener listener_;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::string> clients_;
    bool stopping_ = false;
    std::thread thread_;
};
