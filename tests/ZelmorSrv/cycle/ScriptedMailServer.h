#pragma once
// A mail server of scripted answers for the retrieval tests. It lives on the
// test thread's event loop, so it answers while the client under test waits
// (every wait pumps that loop): no threads, and a stall is simply an answer
// that is not sent, which a manual clock turns into a time-out at once.
//
// The handler sees each command line (without CR LF) and answers with Send;
// Close ends the connection. A new connection replaces the old one and gets
// the greeting. Answers leave in the order sent, as a real server gives them
// to a client that sends several commands at once: a stalled answer holds
// back every later one.

#include "platform/eventloop/EventLoop.h"
#include "platform/net/AsyncSocket.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ScriptedMailServer {
public:
    using Handler = std::function<void(const std::string& command)>;

    ScriptedMailServer(std::string greeting, Handler handler)
        : m_Greeting(std::move(greeting)), m_Handler(std::move(handler)), m_Listener(*this)
    {
        m_Listener.Create(0, SOCK_STREAM, platform::kNotifyAll, "127.0.0.1");
        m_Listener.Listen();
        std::string host;
        m_Listener.GetSockName(host, m_Port);
    }

    unsigned Port() const { return m_Port; }
    // Queues `bytes` for the current connection (behind a stalled answer).
    void Send(const std::string& bytes)
    {
        if (m_bStalled)
            m_Held += bytes;
        else if (m_Connection)
            m_Connection->Queue(bytes);
    }
    // Sends the pieces `next` gives, each once the connection has taken the
    // one before, until it gives "": a long answer that is never held whole.
    // What is sent meanwhile follows it.
    void SendFrom(std::function<std::string()> next)
    {
        if (m_Connection)
            m_Connection->QueueFrom(std::move(next));
    }
    // Holds `bytes` and everything sent after them back for `ms` of the loop's
    // clock; 0: for good.
    void Stall(platform::Millis ms, const std::string& bytes)
    {
        m_bStalled = true;
        m_Held += bytes;
        if (ms > 0)
            m_Timers.push_back(platform::EventLoop::ForThisThread().StartTimer(ms, [this] {
                m_bStalled = false;
                Send(std::exchange(m_Held, {}));
            }));
    }
    void Close()
    {
        if (m_Connection)
            m_Connection->Close();
    }
    // Bytes of the current connection that the client has not taken yet.
    std::size_t Unsent() const { return m_Connection ? m_Connection->Unsent() : 0; }

    std::vector<std::string> commands; // every command line received, in order
    int connections = 0;
    // The most commands that arrived together: a client that waits for each
    // answer before its next command sends them one at a time.
    std::size_t mostAtOnce = 0;
    // Runs after the handler has seen every command that arrived together.
    std::function<void()> afterBatch;

private:
    class Connection : public platform::AsyncSocket {
    public:
        explicit Connection(ScriptedMailServer& server) : m_Server(server) {}
        void Queue(const std::string& bytes)
        {
            (m_Next ? m_After : m_Out) += bytes;
            Flush();
        }
        void QueueFrom(std::function<std::string()> next)
        {
            m_Next = std::move(next);
            Flush();
        }
        void OnReceive(int) override
        {
            char buffer[65536];
            for (;;) {
                const int got = Receive(buffer, sizeof buffer);
                if (got <= 0)
                    break;
                m_In.append(buffer, static_cast<std::size_t>(got));
            }
            std::size_t atOnce = 0;
            for (std::size_t end = m_In.find("\r\n"); end != std::string::npos; end = m_In.find("\r\n")) {
                m_Server.mostAtOnce = std::max(m_Server.mostAtOnce, ++atOnce);
                const std::string command = m_In.substr(0, end);
                m_In.erase(0, end + 2);
                m_Server.commands.push_back(command);
                m_Server.m_Handler(command);
                if (!IsOpen())
                    return;
            }
            if (atOnce > 0 && m_Server.afterBatch)
                m_Server.afterBatch();
        }
        void OnSend(int) override { Flush(); }
        std::size_t Unsent() const { return m_Out.size(); }

    private:
        void Flush()
        {
            while (IsOpen()) {
                if (m_Out.empty() && m_Next) {
                    m_Out = m_Next();
                    if (m_Out.empty()) {
                        m_Next = nullptr;
                        m_Out = std::exchange(m_After, {});
                    }
                }
                if (m_Out.empty())
                    return;
                const int sent = Send(m_Out.data(), m_Out.size());
                if (sent <= 0)
                    return; // OnSend goes on
                m_Out.erase(0, static_cast<std::size_t>(sent));
            }
        }
        ScriptedMailServer& m_Server;
        std::string m_In;
        std::string m_Out;
        // The pieces of a long answer still to come, and what follows it.
        std::function<std::string()> m_Next;
        std::string m_After;
    };

    class Listener : public platform::AsyncSocket {
    public:
        explicit Listener(ScriptedMailServer& server) : m_Server(server) {}
        void OnAccept(int) override
        {
            auto connection = std::make_unique<Connection>(m_Server);
            if (!Accept(*connection))
                return;
            m_Server.m_Connection = std::move(connection);
            m_Server.m_bStalled = false;
            m_Server.m_Held.clear();
            ++m_Server.connections;
            m_Server.Send(m_Server.m_Greeting);
        }

    private:
        ScriptedMailServer& m_Server;
    };

    std::string m_Greeting;
    Handler m_Handler;
    Listener m_Listener;
    unsigned m_Port = 0;
    std::unique_ptr<Connection> m_Connection;
    std::vector<platform::Timer> m_Timers;
    bool m_bStalled = false;
    std::string m_Held; // answers held back by a stall
};
