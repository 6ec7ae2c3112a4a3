/*
 * Turns the given signals into calls of a handler on a thread of its own. The constructor blocks
 * them and opens a signalfd and an eventfd. Start clears any stale wake and launches Run, which
 * polls both descriptors and passes each signal read to the handler. Stop writes to the eventfd so
 * Run returns, then joins the thread.
 */
#include "platform/service/ControlSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace platform {

ControlSignals::ControlSignals(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : signals)
        sigaddset(&set, signalNumber);
    // The signals must be blocked before the signalfd is opened; an unblocked one would take its
    // default action instead of queuing on the descriptor.
    if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
        throw std::system_error(rc, std::generic_category(), "blocking the control signals");
    signalFd_.Reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd_.Valid())
        throw std::system_error(errno, std::generic_category(), "signalfd");
    wakeFd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_.Valid())
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

ControlSignals::~ControlSignals()
{
    Stop();
}

void ControlSignals::Start(Handler handler)
{
    // Assigning to a still joinable std::thread terminates the program, so a second Start ends the
    // first thread before replacing it.
    Stop();
    handler_ = std::move(handler);
    std::uint64_t drained = 0;
    // Clears a count left by an earlier Stop, or the new thread would return at once; the
    // nonblocking read fails when the count is zero.
    while (::read(wakeFd_.Get(), &drained, sizeof drained) > 0) {
    }
    thread_ = std::thread([this] { Run(); });
}

void ControlSignals::Stop()
{
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    while (::write(wakeFd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void ControlSignals::Run()
{
    for (;;) {
        pollfd fds[2] = {{signalFd_.Get(), POLLIN, 0}, {wakeFd_.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request wins over pending signals, which stay unread.
        if (fds[1].revents != 0)
            return;
        signalfd_siginfo info{};
        // Reads until the nonblocking descriptor is empty, so several queued signals reach the
        // handler in one pass.
        while (::read(signalFd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            handler_(static_cast<int>(info.ssi_signo));
    }
}

} // namespace platform
