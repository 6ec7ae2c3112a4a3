#include "ZelmorAdmin/NetworkThread.h"

#include <future>

namespace {

// The longest single wait of the idle loop; any task or socket event ends it sooner.
constexpr platform::Millis kIdleWait = 60 * 60 * 1000;

} // namespace

NetworkThread::NetworkThread()
{
    std::promise<platform::EventLoop*> started;
    std::future<platform::EventLoop*> loop = started.get_future();
    m_Thread = std::thread([this, &started] {
        started.set_value(&platform::EventLoop::ForThisThread());
        Run();
    });
    m_pLoop = loop.get();
}

NetworkThread::~NetworkThread()
{
    m_pLoop->Quit(); // ends the thread's wait at once
    m_Thread.join();
}

void NetworkThread::Post(std::function<void()> task)
{
    m_pLoop->Post(std::move(task));
}

void NetworkThread::Run()
{
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    while (!loop.IsQuitting())
        loop.Pump(kIdleWait);
    // Tasks posted to the end still run, so what they own is destroyed here.
    while (loop.Pump(0)) {
    }
}
