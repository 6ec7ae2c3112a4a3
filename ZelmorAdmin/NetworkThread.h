#pragma once
// A thread with an event loop of its own, on which the administration
// program's network sockets live and wait, so the windows stay responsive
// while a connection waits for a service (each wait wakes as soon as its
// data arrives).
//
// Tasks are handed over with Post and run in order on the thread; whatever a
// task creates there must also be destroyed there. The destructor asks the
// loop to quit, which also ends any wait a task is in, and joins the thread.
//
// Threads: Post from any thread.

#include "platform/eventloop/EventLoop.h"

#include <functional>
#include <thread>

class NetworkThread {
public:
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    void Post(std::function<void()> task);

private:
    void Run();

    platform::EventLoop* m_pLoop = nullptr;
    std::thread m_Thread;
};
