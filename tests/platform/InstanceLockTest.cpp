// The instance lock against a reader that looks at the pidfile while the
// service starts: the reader must never make that start fail.

#include "platform/service/InstanceLock.h"
#include "platform/service/ServiceManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

TEST(InstanceLockTest, AReaderLookingAtEveryMomentNeitherBlocksAStartNorMissesTheHolder)
{
    TempDir dir;
    const std::string path = dir / "ZelmorSrv.pid";
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done)
            platform::LockedPidfileHolder(path);
    });
    int refused = 0;
    int unseen = 0;
    for (int round = 0; round < 2000; ++round) {
        platform::InstanceLock lock;
        if (lock.Acquire(path) != platform::InstanceLock::Outcome::Acquired)
            ++refused;
        else if (platform::LockedPidfileHolder(path) != ::getpid())
            ++unseen;
    }
    done = true;
    reader.join();
    EXPECT_EQ(refused, 0) << "starts refused because a reader looked";
    EXPECT_EQ(unseen, 0);

    // A second instance is still refused and told who holds the lock; once
    // the holder ends, nobody is named.
    auto first = std::make_unique<platform::InstanceLock>();
    ASSERT_EQ(first->Acquire(path), platform::InstanceLock::Outcome::Acquired);
    platform::InstanceLock second;
    EXPECT_EQ(second.Acquire(path), platform::InstanceLock::Outcome::HeldByOther);
    EXPECT_EQ(second.Holder(), ::getpid());
    first.reset();
    EXPECT_FALSE(platform::LockedPidfileHolder(path));
}

// A start that loses the lock to one that has taken it but not yet written
// its id names the winner all the same.
TEST(InstanceLockTest, AStartThatLostByAMomentNamesTheWinner)
{
    TempDir dir;
    const std::string path = dir / "ZelmorSrv.pid";
    const platform::UniqueFd winner(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(winner.Valid());
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(winner.Get(), F_OFD_SETLK, &whole), 0);
    std::thread writesItsId([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::pwrite(winner.Get(), "4242\n", 5, 0), 5);
    });
    platform::InstanceLock loser;
    EXPECT_EQ(loser.Acquire(path), platform::InstanceLock::Outcome::HeldByOther);
    writesItsId.join();
    EXPECT_EQ(loser.Holder(), 4242);
}

} // namespace
