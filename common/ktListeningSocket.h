#pragma once
// A listening socket that owns the connections it accepts: it opens on a
// port, tells the port it got, and deletes ended connections from a posted
// task, never inside one of their own handlers.
//
// Connection: a ktSocket whose GetState() is Connection::State::Gone once it
// has ended. The listener derived from this one accepts into m_Connections and
// calls CloseConnections() from its own destructor, while the connections may
// still reach it.
// Threads: the thread of its event loop only.

#include "common/ktSocket.h"
#include "platform/eventloop/EventLoop.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

template <class Connection> class ktListeningSocket : public ktSocket {
public:
    static constexpr int kBacklog = 5;

    ktListeningSocket(const ktListeningSocket&) = delete;
    ktListeningSocket& operator=(const ktListeningSocket&) = delete;

    // Listens on `port` (0: any free one) of `bindAddress` ("" every address).
    bool Open(unsigned port, const std::string& bindAddress)
    {
        if (!CreateBound(port, SOCK_STREAM, platform::kNotifyAll, bindAddress))
            return false;
        if (!Listen(kBacklog)) {
            Close();
            return false;
        }
        m_bClosed = false;
        return true;
    }

    // The port listened on; 0 when not open.
    unsigned Port() const
    {
        std::string host;
        unsigned port = 0;
        return GetSockName(host, port) ? port : 0;
    }

    std::size_t ConnectionCount() const { return m_Connections.size(); }

protected:
    ktListeningSocket() = default;
    ~ktListeningSocket() override = default;

    // Closes and deletes every connection still held, then the listener.
    void CloseConnections()
    {
        for (const auto& connection : m_Connections)
            connection->Close();
        m_Connections.clear();
        Close();
    }

    // Deletes the ended connections soon, from a posted task.
    void SweepSoon()
    {
        if (m_bSweepPosted)
            return;
        m_bSweepPosted = true;
        const std::weak_ptr<int> alive = m_Life;
        platform::EventLoop::ForThisThread().Post([this, alive] {
            if (!alive.expired())
                Sweep();
        });
    }

    std::vector<std::unique_ptr<Connection>> m_Connections;

private:
    void Sweep()
    {
        m_bSweepPosted = false;
        std::erase_if(m_Connections,
                      [](const auto& connection) { return connection->GetState() == Connection::State::Gone; });
    }

    bool m_bSweepPosted = false;
    // Expires with the listener, so a posted sweep finds it gone.
    std::shared_ptr<int> m_Life = std::make_shared<int>(0);
};
