// The instance lock against a reader that looks at the pidfile while the
// service starts: the reader must never make that start fail.

#include "platform/service/InstanceLock.h"
#include "platform/service/ServiceManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
