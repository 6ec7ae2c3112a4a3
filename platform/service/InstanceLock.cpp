#include "platform/service/InstanceLock.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// How long a start that lost the lock waits for the winner to write its id
// (it writes it right after taking the lock), and how often it looks.
constexpr auto kHolderIdWait = std::chrono::milliseconds(250);
constexpr auto kHolderIdLook = std::chrono::milliseconds(1);

// The process id written in the file; 0 when it holds none.
pid_t ReadPid(int fd)
{
    char text[32] = {};
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text, text + length, pid);
    return error == std::errc() && pid > 0 && (end == text + length || *end == '\n') ? pid : 0;
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (fd_.Valid()) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd_.Get(), 0);
    }
}

InstanceLock::Outcome InstanceLock::Acquire(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.Valid()) {
        error_ = "cannot open " + path + ": " + ErrnoText();
        return Outcome::Failed;
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &whole) != 0) {
        if (errno != EAGAIN && errno != EACCES) {
            error_ = "cannot lock " + path + ": " + ErrnoText();
            return Outcome::Failed;
        }
        holder_ = ReadPid(fd.Get());
        // An empty file: the holder took the lock a moment ago and has yet
        // to write its id.
        const auto until = std::chrono::steady_clock::now() + kHolderIdWait;
        while (holder_ == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(kHolderIdLook);
            holder_ = ReadPid(fd.Get());
        }
        return Outcome::HeldByOther;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.Get(), 0) != 0 ||
        ::pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error_ = "cannot write " + path + ": " + ErrnoText();
        return Outcome::Failed;
    }
    fd_ = std::move(fd);
    return Outcome::Acquired;
}

} // namespace platform
