#pragma once
// The service's control channel: signals become control codes handled on a
// thread of their own, never inside a signal handler.
//
// The signals given are blocked for the calling thread and, by inheritance,
// for every thread it starts afterwards; a signalfd collects them and the
// control thread hands each one to the handler. Build the object in main
// before any other thread exists, or a thread that does not block them may
// take a signal with its default action.
//
// Threads: the handler runs on the control thread and may block there (the
// stop handshake waits for the service body); the destructor wakes the thread
// and joins it, so the handler must have returned by then.

#include "platform/files/Files.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

namespace platform {

class ControlSignals {
public:
    using Handler = std::function<void(int signalNumber)>;

    // Blocks `signals` and opens the signalfd. Throws std::system_error when
    // the descriptors cannot be made.
    explicit ControlSignals(std::initializer_list<int> signals);
    ~ControlSignals();
    ControlSignals(const ControlSignals&) = delete;
    ControlSignals& operator=(const ControlSignals&) = delete;

    // Starts the control thread; each arriving signal calls `handler` in order.
    void Start(Handler handler);
    // Ends and joins the control thread (also done by the destructor).
    void Stop();

private:
    void Run();

    UniqueFd signalFd_;
    UniqueFd wakeFd_;
    Handler handler_;
    std::thread thread_;
};

} // namespace platform
